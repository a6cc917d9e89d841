#!/usr/bin/env bash
# Installs what is missing, builds the release, the address-sanitizer and
# the portable builds and runs every test of each, builds what the tests
# labelled "threads" need under the thread sanitizer and runs those, then
# runs every fuzz harness for a bounded time (scripts/run-fuzz.sh;
# ZK_FUZZ_SECONDS sets the time per harness).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
for preset in release asan portable tsan; do
  run=()
  if [ "$preset" = tsan ]; then
    # The thread sanitizer's shadow memory lies at fixed addresses: its
    # programs (run at build time too, to list their tests) run without the
    # address-space randomisation some kernels make wider than it allows.
    run=(setarch "$(uname -m)" -R)
  fi
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  "${run[@]}" cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  "${run[@]}" ctest --preset "$preset" -j "$jobs"
done
echo "== fuzzing"
scripts/run-fuzz.sh
