#!/usr/bin/env bash
# Builds the release and runs the batch figures side by side: ZKDRV100 on
# one core, the driver on every core, the batch program on a file of 10
# million claims (made in /tmp when missing, never in the tree) against the
# read-and-write floor, and peak memory. Extra arguments go to batch_bench
# (--lines N, --threads N, --repeat N, --dir DIR, --keep).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j 8 --target batch_bench ZKMGR100 gen_claims >/dev/null
exec build/release/benchmarks/batch_bench "$@"
