# Helpers of the HTTP benchmark scripts (sourced): cpu lists, a free port,
# a server started and stopped by its own process id, and wrk and h2load
# runs read into ZK_RPS and ZK_P99 (microseconds).

zk_load() { cut -d' ' -f1-3 /proc/loadavg; }

zk_check_count() {
  [[ "$1" =~ ^[1-9][0-9]{0,6}$ ]] || { echo "not a count: '$1'" >&2; exit 2; }
}

# The number of cpus of a taskset list such as 0-7,9.
zk_cpu_count() {
  local n=0 part
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ "$part" == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
  done
  echo "$n"
}

# server_cpus: the first half of the cores (rounded up); client_cpus: the rest.
zk_default_cpu_halves() {
  local cores half
  cores=$(nproc)
  half=$(((cores + 1) / 2))
  server_cpus="0-$((half - 1))"
  client_cpus="$half-$((cores - 1))"
  ((cores > 1)) || client_cpus=0
}

zk_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

ZK_SERVER_PID=""
zk_make_work_dir() {
  ZK_WORK=$(mktemp -d /tmp/zk-bench-http.XXXXXX)
  trap 'zk_stop_server; zk_stop_extra; rm -rf "$ZK_WORK"' EXIT
}
zk_stop_extra() { :; }

# zk_start_server PORT COMMAND...: starts it and waits (5 s at most) until
# GET /healthz on PORT answers 200. Its output goes to ZK_SERVER_LOG
# (default: server.log in the work directory).
zk_start_server() {
  local port=$1 i log=${ZK_SERVER_LOG:-$ZK_WORK/server.log}
  shift
  "$@" >"$log" 2>&1 &
  ZK_SERVER_PID=$!
  for ((i = 0; i < 100; i++)); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/healthz" && return 0
    kill -0 "$ZK_SERVER_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "the server did not start: $*" >&2
  [ "$log" = /dev/null ] || cat "$log" >&2
  exit 1
}

zk_stop_server() {
  [ -n "$ZK_SERVER_PID" ] || return 0
  kill -TERM "$ZK_SERVER_PID" 2>/dev/null || true
  wait "$ZK_SERVER_PID" 2>/dev/null || true
  ZK_SERVER_PID=""
}

# zk_wrk NAME URL SECONDS CONNECTIONS: wrk on client_cpus with the ZK_WRK_*
# environment (benchmarks/wrk_claims.lua); sets ZK_RPS, ZK_P99, ZK_P50.
# Fails when a request failed or was not answered 2xx.
zk_wrk() {
  local name=$1 url=$2 secs=$3 conns=$4 threads line
  threads=$(zk_cpu_count "$client_cpus")
  ((conns >= threads)) || threads=$conns
  taskset -c "$client_cpus" wrk -t "$threads" -c "$conns" -d "${secs}s" --timeout 5s \
    -s benchmarks/wrk_claims.lua "$url" >"$ZK_WORK/wrk-$name.txt" 2>&1
  line=$(grep '^zk-wrk ' "$ZK_WORK/wrk-$name.txt" | tail -n 1)
  [ -n "$line" ] || { cat "$ZK_WORK/wrk-$name.txt" >&2; exit 1; }
  ZK_RPS=$(zk_field rps "$line") ZK_P99=$(zk_field p99_us "$line") ZK_P50=$(zk_field p50_us "$line")
  ZK_P999=$(zk_field p999_us "$line")
  if [ "$(zk_field errors "$line")" != 0 ] || [ "$(zk_field non2xx "$line")" != 0 ]; then
    echo "wrk $name: requests failed: $line" >&2
    ZK_FAILED_RUNS=$((${ZK_FAILED_RUNS:-0} + 1))
  fi
}
zk_field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<" $2"; }

# zk_h2load URL SECONDS CONNECTIONS DEPTH BODY_FILE CONTENT_TYPE: HTTP/1.1
# with DEPTH requests pipelined on each connection; sets ZK_RPS.
zk_h2load() {
  local url=$1 secs=$2 conns=$3 depth=$4 body=$5 type=$6 threads out
  threads=$(zk_cpu_count "$client_cpus")
  ((conns >= threads)) || threads=$conns
  out="$ZK_WORK/h2load.txt"
  # In its timed mode h2load now and then never ends: a connection's last
  # request and answer both stay unacknowledged in the kernel's queues here
  # (seen with earlier servers and both congestion controls, never when a
  # number of requests is asked). Such a run is cut and run again, twice at most.
  local try
  for try in 1 2 3; do
    if timeout $((secs + 15)) taskset -c "$client_cpus" h2load --h1 -t "$threads" -c "$conns" -m "$depth" \
      -D "$secs" -d "$body" -H "Content-Type: $type" "$url" >"$out" 2>&1; then break; fi
    grep -q "^finished in" "$out" && break
    echo "h2load: run $try did not end; run again" >&2
  done
  ZK_RPS=$(sed -n 's/^finished in [^,]*, \([0-9.]*\) req\/s.*/\1/p' "$out")
  [ -n "$ZK_RPS" ] || { cat "$out" >&2; exit 1; }
  if ! grep -q "^status codes: [0-9]* 2xx, 0 3xx, 0 4xx, 0 5xx" "$out" ||
     ! grep -q "^requests: .* 0 failed, 0 errored" "$out"; then
    echo "h2load: requests failed:" >&2
    grep -E "^(requests|status codes):" "$out" >&2
    ZK_FAILED_RUNS=$((${ZK_FAILED_RUNS:-0} + 1))
  fi
}

# The server's CPU time so far (user + system), in microseconds.
zk_server_cpu_us() {
  local stat
  stat=$(cat "/proc/$ZK_SERVER_PID/stat")
  stat=${stat##*) }  # past the program's name
  read -ra f <<<"$stat"
  echo $(((f[11] + f[12]) * 1000000 / $(getconf CLK_TCK)))
}

# zk_per_request CPU_US RPS SECONDS: CPU microseconds per request, 2 decimals.
zk_per_request() { awk -v c="$1" -v r="$2" -v s="$3" 'BEGIN { printf "%.2f", (r * s > 0) ? c / (r * s) : 0 }'; }
