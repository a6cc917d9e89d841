#!/usr/bin/env bash
# Wall time of the cluster job from the command line (python3 -m zkpps.cluster
# --scheduler ...) on a cluster already running on this machine (a
# dask-scheduler and W dask-workers of one thread, started and joined before
# the clock starts), next to the batch program with W threads, for each W;
# outputs on the same file system (a scratch directory in /tmp), the parts
# checked against the batch's output. The claim file is made in /tmp when
# missing, never in the tree.
#   scripts/bench-cluster.sh [--full] [--lines N] [--repeat R] [--piece-mib M] [W...]
# --full: 10 million lines (2 million by default); W: 1 2 4 8 by default;
# --piece-mib as the job's (64 by default).
# Each figure is the best of R runs (3 by default). Prints, per W, the
# cluster job's time over the batch's (target: at most 1.25) and, for the
# cluster job, its time with one worker over its time with W (target for
# W = 4: at least 3.4).
set -euo pipefail
cd "$(dirname "$0")/.."
lines=2000000
repeat=3
piece=()
workers=()
while (($#)); do
  case $1 in
    --full) lines=10000000 ;;
    --lines) lines=$2; shift ;;
    --repeat) repeat=$2; shift ;;
    --piece-mib) piece=(--piece-mib "$2"); shift ;;
    *) workers+=("$1") ;;
  esac
  shift
done
((${#workers[@]})) || workers=(1 2 4 8)
python=/usr/bin/python3  # Debian's, with its distributed package
bin=$(dirname "$(readlink -f "$python")")
build=build/release
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target ZKMGR100 gen_claims zkpps_python >/dev/null

input=/tmp/zk_bench_cluster_${lines}.txt
[ -f "$input" ] || "$build"/tools/gen_claims --count "$lines" --bad-every 100000 --out "$input"
scratch=$(mktemp -d /tmp/zk_bench_cluster.XXXXXX)
procs=()
stop_cluster() {  # the workers first, then the scheduler; killed when they linger
  local i pid
  for ((i = ${#procs[@]} - 1; i >= 0; i--)); do
    pid=${procs[i]}
    kill "$pid" 2>/dev/null || true
    timeout 10 tail --pid="$pid" -f /dev/null || kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  procs=()
}
trap 'stop_cluster; rm -rf "$scratch"' EXIT
export PYTHONPATH="$PWD/$build/python"

start_cluster() {  # a scheduler and $1 workers of one thread, waited for
  local n=$1 i
  rm -f "$scratch/scheduler.json"
  "$bin"/dask-scheduler --host 127.0.0.1 --port 0 --no-dashboard --scheduler-file "$scratch/scheduler.json" \
    >/dev/null 2>&1 &
  procs+=($!)
  for ((i = 0; i < 100; i++)); do [ -s "$scratch/scheduler.json" ] && break; sleep 0.1; done
  for ((i = 0; i < n; i++)); do
    "$bin"/dask-worker --scheduler-file "$scratch/scheduler.json" --host 127.0.0.1 --nthreads 1 --no-nanny \
      --no-dashboard >/dev/null 2>&1 &
    procs+=($!)
  done
  "$python" -c "import json, sys; from distributed import Client
with Client(json.load(open(sys.argv[1]))['address'], timeout=60) as c: c.wait_for_workers(int(sys.argv[2]), 60)" \
    "$scratch/scheduler.json" "$n"
}

seconds() {  # runs the command, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

best() {  # the least of the numbers on stdin
  sort -g | head -1
}

"$build"/manager/ZKMGR100 --batch "$input" --output records --output-file "$scratch/whole.txt" --quiet || [ $? -eq 1 ]
echo "$lines lines, ${piece[1]:-64} MiB pieces, best of $repeat; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-3s %10s %10s %8s %10s\n' W batch_s cluster_s ratio speedup
one=""
for n in "${workers[@]}"; do
  b=$(for ((r = 0; r < repeat; r++)); do
        rm -f "$scratch/batch.txt"
        seconds "$build"/manager/ZKMGR100 --batch "$input" --output records --output-file "$scratch/batch.txt" \
          --threads "$n" --quiet
      done | best)
  start_cluster "$n"
  c=$(for ((r = 0; r < repeat; r++)); do
        rm -rf "$scratch/out"
        seconds "$python" -m zkpps.cluster --scheduler-file "$scratch/scheduler.json" --output-dir "$scratch/out" \
          "${piece[@]}" "$input"
        cmp -s <(cat "$scratch"/out/part-*) "$scratch/whole.txt" || touch "$scratch/differs"
      done | best)
  stop_cluster
  [ ! -e "$scratch/differs" ] || { echo "the cluster job's output differs from the batch's" >&2; exit 1; }
  if [ "$n" -eq 1 ]; then one=$c; fi
  speedup=-
  if [ -n "$one" ]; then speedup=$(awk -v o="$one" -v c="$c" 'BEGIN { printf "%.2f", o / c }'); fi
  printf '%-3s %10.2f %10.2f %8.2f %10s\n' "$n" "$b" "$c" "$(awk -v b="$b" -v c="$c" 'BEGIN { print c / b }')" \
    "$speedup"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
