#!/usr/bin/env bash
# Claims per second of the Parquet, SQL and Spark paths of zkpps
# (benchmarks/analytics_bench.py), next to the batch program on one core
# and price_buffer, each checked against the batch's CSV: a claim file of
# LINES (1 million) lines made in /tmp when missing, and a Parquet file of
# PARQUET_LINES (10 million) rows of its lines; then the standalone-cluster
# test (a master and two workers on loopback, a task killed) on LINES
# claims. SPARK=0 leaves Spark out.
#   scripts/bench-analytics.sh [LINES] [PARQUET_LINES]
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-1000000}
parquet_lines=${2:-10000000}
build=build/release
scripts/setup-venv.sh
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target ZKMGR100 gen_claims zkpps_python >/dev/null
input=/tmp/zk_bench_analytics_${lines}.txt
[ -f "$input" ] || "$build"/tools/gen_claims --count "$lines" --bad-every 100000 --out "$input"
PYTHONPATH="$build/python" ZK_BATCH_PROGRAM="$build/manager/ZKMGR100" \
  build/venv/bin/python benchmarks/analytics_bench.py "$input" "$parquet_lines" "$(( ${SPARK:-1} ? lines : 0 ))"
if [ "${SPARK:-1}" != 0 ]; then
  start=$(date +%s.%N)
  PYTHONPATH="$build/python" ZK_BATCH_PROGRAM="$build/manager/ZKMGR100" ZK_GEN_CLAIMS="$build/tools/gen_claims" \
    ZK_SPARK_CLUSTER_CLAIMS="$lines" PYTHONDONTWRITEBYTECODE=1 \
    build/venv/bin/python -m pytest -q -p no:cacheprovider python/tests/test_spark_cluster.py >/dev/null
  awk -v a="$start" -v b="$(date +%s.%N)" -v n="$lines" \
    'BEGIN { printf "%-44s %8.2f s, equal to the batch, a task killed and retried\n", "Spark standalone, 2 workers, " n / 1e6 " M lines", b - a }'
fi
