#!/usr/bin/env bash
# The HTTP library comparison: the same pricing endpoint on libmicrohttpd
# (its thread pool, an epoll set per thread) and on Boost.Beast (an
# io_context per thread, and one shared io_context), each under wrk with
# keep-alive (GET /healthz, then POST /v1/price of the claims of a realistic
# mix in turn) and under h2load with HTTP/1.1 pipelining. The servers run on
# one half of the cores and the clients on the other, one at a time,
# repeated in turn. Bounded in time: about 3 x (2 x seconds + seconds) per
# server and repeat.
#   --seconds N      length of each run (default 10)
#   --repeat N       rounds of all servers (default 3)
#   --connections N  client connections (default 256)
#   --pipeline N     requests in flight per connection under h2load (default 16)
#   --server-cpus L, --client-cpus L   cpu lists for taskset (default: halves)
# Builds in build/http-compare (release, ZK_BUILD_HTTP_COMPARE=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-http-lib.sh

seconds=10 repeat=3 connections=256 pipeline=16
zk_default_cpu_halves
while (($#)); do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --pipeline) pipeline=$2; shift 2 ;;
    --server-cpus) server_cpus=$2; shift 2 ;;
    --client-cpus) client_cpus=$2; shift 2 ;;
    *) echo "bench-http-compare.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
for n in "$seconds" "$repeat" "$connections" "$pipeline"; do zk_check_count "$n"; done

build=build/http-compare
cmake --preset release -B "$build" -DZK_BUILD_HTTP_COMPARE=ON -DZK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target mhd_server beast_server gen_claims >/dev/null
zk_make_work_dir
"$build/tools/gen_claims" --count 1000 --out "$ZK_WORK/claims.txt"
head -n 1 "$ZK_WORK/claims.txt" | tr -d '\n' >"$ZK_WORK/one_claim.txt"

server_threads=$(zk_cpu_count "$server_cpus")
client_threads=$(zk_cpu_count "$client_cpus")
port=$(zk_free_port)
bin="$build/benchmarks/http_compare"
echo "servers on cpus $server_cpus ($server_threads threads), clients on cpus $client_cpus ($client_threads threads)"
echo "$connections connections, ${seconds} s a run, pipelining $pipeline deep; load average: $(zk_load)"
echo "cpu us/req: the server's CPU time (user + system) over the requests of the run"
printf '%-14s %3s %11s %8s %11s %8s %8s %12s %8s\n' server run "healthz/s" "cpu us" "price/s" "cpu us" "p99 us" "pipelined/s" "cpu us"
for ((r = 1; r <= repeat; r++)); do
  for kind in mhd beast beast-shared; do
    case "$kind" in
      mhd) zk_start_server "$port" taskset -c "$server_cpus" "$bin/mhd_server" --port "$port" --threads "$server_threads" ;;
      beast) zk_start_server "$port" taskset -c "$server_cpus" "$bin/beast_server" --port "$port" --threads "$server_threads" ;;
      beast-shared) zk_start_server "$port" taskset -c "$server_cpus" "$bin/beast_server" --port "$port" --threads "$server_threads" --shared-io ;;
    esac
    url="http://127.0.0.1:$port"
    cpu0=$(zk_server_cpu_us)
    zk_wrk health "$url" "$seconds" "$connections"
    health_rps=$ZK_RPS cpu1=$(zk_server_cpu_us)
    ZK_WRK_METHOD=POST ZK_WRK_PATH=/v1/price ZK_WRK_FORM=text ZK_WRK_CLAIMS="$ZK_WORK/claims.txt" \
      zk_wrk price "$url" "$seconds" "$connections"
    price_rps=$ZK_RPS price_p99=$ZK_P99 cpu2=$(zk_server_cpu_us)
    zk_h2load "$url/v1/price" "$seconds" "$connections" "$pipeline" "$ZK_WORK/one_claim.txt" text/plain
    cpu3=$(zk_server_cpu_us)
    printf '%-14s %3d %11.0f %8s %11.0f %8s %8d %12.0f %8s\n' "$kind" "$r" \
      "$health_rps" "$(zk_per_request $((cpu1 - cpu0)) "$health_rps" "$seconds")" \
      "$price_rps" "$(zk_per_request $((cpu2 - cpu1)) "$price_rps" "$seconds")" "$price_p99" \
      "$ZK_RPS" "$(zk_per_request $((cpu3 - cpu2)) "$ZK_RPS" "$seconds")"
    zk_stop_server
  done
done
echo "load average after: $(zk_load)"
if ((${ZK_FAILED_RUNS:-0})); then echo "runs with failed requests: $ZK_FAILED_RUNS" >&2; exit 1; fi
