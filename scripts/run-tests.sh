#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer builds,
# runs every test of both, then runs every fuzz harness for a bounded time
# (scripts/run-fuzz.sh; ZK_FUZZ_SECONDS sets the time per harness).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
for preset in release asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
echo "== fuzzing"
scripts/run-fuzz.sh
