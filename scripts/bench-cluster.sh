#!/usr/bin/env bash
# Claims per second of the cluster job (python3 -m zkpps.cluster) on a local
# cluster of 1, 2 and 4 worker processes, next to the batch program on every
# core, on one claim file (10 million lines, made in /tmp when missing, never
# in the tree). Records output into a scratch directory in /tmp.
#   scripts/bench-cluster.sh [LINES] [WORKERS...]
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-10000000}
shift || true
workers=("$@")
((${#workers[@]})) || workers=(1 2 4)
python=/usr/bin/python3  # Debian's, with its distributed package
build=build/release
cmake --preset release >/dev/null
cmake --build --preset release -j 8 --target ZKMGR100 gen_claims zkpps_python >/dev/null

input=/tmp/zk_bench_cluster_${lines}.txt
[ -f "$input" ] || "$build"/tools/gen_claims --count "$lines" --bad-every 100000 --out "$input"
scratch=$(mktemp -d /tmp/zk_bench_cluster.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

seconds() {  # runs the command, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }' 
}

batch=$(seconds "$build"/manager/ZKMGR100 --batch "$input" --output records --output-file "$scratch/whole.txt" --quiet)
printf '%-28s %8.2f s %8.2f M claims/s  1.00\n' "batch, $(nproc) cores" "$batch" "$(awk -v n="$lines" -v t="$batch" 'BEGIN { print n / t / 1e6 }')"
for n in "${workers[@]}"; do
  rm -rf "$scratch/out"
  t=$(seconds env PYTHONPATH="$build/python" "$python" -m zkpps.cluster --local "$n" --output-dir "$scratch/out" "$input")
  cmp -s <(cat "$scratch"/out/part-*) "$scratch/whole.txt" || { echo "cluster output differs" >&2; exit 1; }
  printf '%-28s %8.2f s %8.2f M claims/s  %.2f\n' "cluster, $n local workers" "$t" \
    "$(awk -v n="$lines" -v t="$t" 'BEGIN { print n / t / 1e6 }')" "$(awk -v b="$batch" -v t="$t" 'BEGIN { print b / t }')"
done
