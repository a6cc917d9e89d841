#!/usr/bin/env bash
# Builds the release and counts, under callgrind, the instructions of one
# ZKDRV100 call on the realistic mix (benchmarks/driver_instructions.cc),
# averaged over CLAIMS claims (default 100,000). Counts are exact and do
# not depend on the machine's load. Prints the count per claim and the
# functions that take most of it.
set -euo pipefail
cd "$(dirname "$0")/.."
claims="${1:-100000}"
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target driver_instructions >/dev/null
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" --toggle-collect='*PriceOne*' \
  build/release/benchmarks/driver_instructions "$claims" 2>"$out/log"
dump="$(ls "$out"/cg.*.1 2>/dev/null || true)"
[ -n "$dump" ] || { cat "$out/log"; echo "no callgrind dump of the counted pass" >&2; exit 1; }
total="$(callgrind_annotate --inclusive=no "$dump" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')"
echo "instructions per ZKDRV100 call: $(( total / claims )) ($total over $claims claims)"
callgrind_annotate --inclusive=yes "$dump" | sed -n '/^Ir/,$p' | head -30
