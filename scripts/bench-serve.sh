#!/usr/bin/env bash
# The service's speed against its targets, on loopback, bounded in time.
# The server runs on one half of the cores, the clients (wrk, h2load, curl)
# on the other, one at a time:
#   1. nginx serving a 3-byte static file, with as many worker processes as
#      the service has threads; then zkpps-serve: GET /healthz and POST
#      /v1/claims:price (a claim of a realistic mix as {"record": ...}, in
#      turn) under wrk with keep-alive, and the same pipelined under h2load.
#      Targets: price >= 0.8 x healthz, healthz >= 0.5 x nginx.
#   2. p99 latency at half the measured maximum rate of single claims
#      (wrk, each connection pausing 1 ms between requests). Target: < 1 ms.
#   3. claims:priceBatch, NDJSON and CSV, of the same claims the batch
#      program prices with as many threads (one request per thread, sent
#      together by curl). Targets: NDJSON >= 0.5 x, CSV >= 0.7 x the batch.
#      Then the bound of each answer format on this machine: the same
#      answers, precomputed, sent by benchmarks/answer_sink.py to the same
#      clients while it reads the same bodies; and the NDJSON answers alone
#      (no body sent) from nginx.
#   4. RSS over a run at full rate (single claims, NDJSON and CSV batches at
#      once). Target: RSS at a tenth of the run and at its end within 5 %.
#   5. allocations per claim in the pricing path (serve_bench).
#   6. the service's handler on Boost.Beast without the HTTP layer's thread
#      hand-offs (benchmarks/http_compare/beast_server --service): steps 1
#      and 2 again, for comparison.
# Options:
#   --seconds N        each wrk and h2load run (default 5)
#   --claims N         claims of the batch comparison (default 1000000)
#   --soak-seconds N   the run of step 4 (default 30; 600 for the 10-minute run)
#   --connections N    wrk and h2load connections (default 256)
#   --pipeline N       requests in flight per connection under h2load (default 16)
#   --server-cpus L, --client-cpus L   cpu lists for taskset (default: halves)
#   --serve-args "..." more zkpps-serve options (limits)
#   --access-log       keep the service's access log (to /dev/null); without
#                      it the service runs with --no-access-log
#   --skip STEPS       steps not to run, e.g. 3,4,6
# Exit status 0 when every step ran (a missed target is a figure, not a
# failure), 1 when a run failed or requests were refused.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-http-lib.sh

seconds=5 claims=1000000 soak=30 connections=256 pipeline=16 serve_args="" skip="" access_log=0
zk_default_cpu_halves
while (($#)); do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --claims) claims=$2; shift 2 ;;
    --soak-seconds) soak=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --pipeline) pipeline=$2; shift 2 ;;
    --server-cpus) server_cpus=$2; shift 2 ;;
    --client-cpus) client_cpus=$2; shift 2 ;;
    --serve-args) serve_args=$2; shift 2 ;;
    --skip) skip=$2; shift 2 ;;
    --access-log) access_log=1; shift ;;
    *) echo "bench-serve.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
for n in "$seconds" "$claims" "$soak" "$connections" "$pipeline"; do zk_check_count "$n"; done
step() { [[ ",$skip," != *",$1,"* ]]; }

scripts/setup-debian.sh --bench >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target zkpps-serve zkpps-batch gen_claims serve_bench >/dev/null
bin=build/release
zk_make_work_dir
chmod 755 "$ZK_WORK"  # nginx's workers read its files as another user

threads=$(zk_cpu_count "$server_cpus")
port=$(zk_free_port)
url="http://127.0.0.1:$port"
# The batch comparison sends a whole part of the claims in one body.
read -ra extra <<<"--max-body-bytes 68719476736 $serve_args"
((access_log)) || extra+=(--no-access-log)
start_serve() {
  if ((access_log)); then ZK_SERVER_LOG=/dev/null; fi
  zk_start_server "$port" taskset -c "$server_cpus" "$bin/serve/zkpps-serve" \
    --bind "127.0.0.1:$port" --threads "$threads" --no-auth "${extra[@]}"
  ZK_SERVER_LOG=""
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
verdict() { awk -v r="$1" -v t="$2" -v dir="$3" 'BEGIN { ok = (dir == "min") ? r >= t : r < t; print ok ? "met" : "MISSED" }'; }

echo "server on cpus $server_cpus ($threads threads), clients on cpus $client_cpus; load average: $(zk_load)"
"$bin/tools/gen_claims" --count 1000 --seed 7 --out "$ZK_WORK/mix.txt"

# nginx_conf ROOT: the configuration of nginx serving the files of ROOT on
# $port with as many worker processes as the service has threads.
nginx_conf() {
  mkdir -p "$ZK_WORK/nginx"
  cat >"$ZK_WORK/nginx/nginx.conf" <<CONF
worker_processes $threads;
daemon off;
pid $ZK_WORK/nginx/nginx.pid;
error_log $ZK_WORK/nginx/error.log;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $ZK_WORK/nginx;
  proxy_temp_path $ZK_WORK/nginx;
  fastcgi_temp_path $ZK_WORK/nginx;
  uwsgi_temp_path $ZK_WORK/nginx;
  scgi_temp_path $ZK_WORK/nginx;
  server {
    listen 127.0.0.1:$port reuseport;
    root $1;
    default_type text/plain;
  }
}
CONF
}

# paced_p99 RATE: POST /v1/claims:price at about RATE req/s on the server
# at $url; leaves ZK_RPS, ZK_P50, ZK_P99 and ZK_P999 of the last try.
paced_p99() {
  local half=$1 paced try off
  # Each connection sends a request, waits for its answer, then 1 ms:
  # first as many connections as 1 ms a request would need, then, while
  # the rate is more than 10 % off, as many more or fewer as that was off
  # (three tries at most; the figure is the last try's).
  paced=$(( (half + 999) / 1000 ))
  for try in 1 2 3; do
    ZK_WRK_DELAY_MS=1 ZK_WRK_METHOD=POST ZK_WRK_PATH=/v1/claims:price ZK_WRK_FORM=json \
      ZK_WRK_CLAIMS="$ZK_WORK/mix.txt" zk_wrk paced "$url" "$seconds" "$paced"
    echo "asked ~$half req/s on $paced connections: $(printf '%.0f' "$ZK_RPS") req/s," \
      "p50 $ZK_P50 us, p99 $ZK_P99 us, p99.9 $ZK_P999 us"
    off=$(awk -v a="$ZK_RPS" -v h="$half" 'BEGIN { print (a < 0.9 * h || a > 1.1 * h) ? 1 : 0 }')
    ((try < 3 && off)) || break
    paced=$(awk -v c="$paced" -v a="$ZK_RPS" -v h="$half" -v m="$((8 * connections))" \
      'BEGIN { n = int(c * h / (a > 0 ? a : 1) + 0.5); print (n < 1) ? 1 : (n > m) ? m : n }')
  done
}

if step 1 || step 2; then
  echo "== 1. single claims, keep-alive, $connections connections, ${seconds} s a run"
  mkdir -p "$ZK_WORK/www"
  printf 'ok\n' >"$ZK_WORK/www/healthz"
  nginx_conf "$ZK_WORK/www"
  zk_start_server "$port" taskset -c "$server_cpus" nginx -e "$ZK_WORK/nginx/error.log" -p "$ZK_WORK/nginx" \
    -c "$ZK_WORK/nginx/nginx.conf"
  zk_wrk nginx "$url" "$seconds" "$connections"
  nginx_rps=$ZK_RPS
  zk_stop_server

  start_serve
  zk_wrk health "$url" "$seconds" "$connections"
  health_rps=$ZK_RPS
  ZK_WRK_METHOD=POST ZK_WRK_PATH=/v1/claims:price ZK_WRK_FORM=json ZK_WRK_CLAIMS="$ZK_WORK/mix.txt" \
    zk_wrk price "$url" "$seconds" "$connections"
  price_rps=$ZK_RPS price_p99=$ZK_P99
  head -n 1 "$ZK_WORK/mix.txt" | sed 's/[\\"]/\\&/g; s/.*/{"record": "&"}/' | tr -d '\n' >"$ZK_WORK/one.json"
  zk_h2load "$url/v1/claims:price" "$seconds" "$connections" "$pipeline" "$ZK_WORK/one.json" application/json
  piped_rps=$ZK_RPS
  printf '%-44s %12.0f req/s\n' "nginx, static file (3 bytes)" "$nginx_rps" \
    "GET /healthz" "$health_rps" "POST /v1/claims:price (p99 at saturation ${price_p99} us)" "$price_rps" \
    "POST /v1/claims:price, $pipeline pipelined (h2load)" "$piped_rps"
  r=$(ratio "$price_rps" "$health_rps")
  echo "price / healthz: $r (target >= 0.8: $(verdict "$r" 0.8 min))"
  r=$(ratio "$health_rps" "$nginx_rps")
  echo "healthz / nginx: $r (target >= 0.5: $(verdict "$r" 0.5 min))"

  if step 2; then
    echo "== 2. p99 latency at half the maximum rate"
    half=$(awk -v r="$price_rps" 'BEGIN { printf "%d", r / 2 }')
    paced_p99 "$half"
    echo "p99 at half rate: $ZK_P99 us (target < 1000: $(verdict "$ZK_P99" 1000 max))"
  fi
  zk_stop_server
fi

# A records file as NDJSON claims, {"record": "..."} a line.
to_ndjson() { sed 's/[\\"]/\\&/g; s/.*/{"record": "&"}/' "$1" >"$2"; }
# A records file as the batch CSV (header line first), which --input csv reads.
to_csv() {
  "$bin/batch/zkpps-batch" --batch "$1" --threads "$threads" --output csv --header --output-file "$2" \
    --quiet --accept-rejects
}
now() { date +%s.%N; }
best_of_3() {  # prints the shortest wall time of three runs of the command
  local best="" t0 t1 i
  for i in 1 2 3; do
    t0=$(now)
    "$@"
    t1=$(now)
    best=$(awk -v a="$best" -v d="$(awk -v x="$t0" -v y="$t1" 'BEGIN { print y - x }')" \
      'BEGIN { print (a == "" || d < a) ? d : a }')
  done
  echo "$best"
}
# post_parts TYPE EXPECT_EXTRA FILES...: every file POSTed to claims:priceBatch
# at once, one curl each; prints the wall time. Fails when an answer is not
# 200 or has not one line per claim line (plus EXPECT_EXTRA). With by_name
# set, each goes to /NAME (its file's name) instead.
part_path() { if [ -n "${by_name:-}" ]; then echo "/$(basename "$1")"; else echo /v1/claims:priceBatch; fi; }
post_parts() {
  local type=$1 extra_lines=$2 t0 t1 f i=0 pids=()
  shift 2
  t0=$(now)
  for f in "$@"; do
    # No "Expect: 100-continue" (curl's for a body over 1 MiB): the time of
    # the pricing, not of a wait for a 100 answer (timed apart below).
    taskset -c "$client_cpus" curl -s -S -H "Content-Type: $type" -H "Expect:" --data-binary "@$f" \
      -w '%{stderr}%{http_code}\n' "$url$(part_path "$f")" 2>"$f.status" | wc -l >"$f.count" &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i"; done
  t1=$(now)
  for f in "$@"; do
    local want=$(($(wc -l <"$f") + extra_lines))
    if [ "$(tail -n 1 "$f.status")" != 200 ] || [ "$(cat "$f.count")" != "$want" ]; then
      echo "claims:priceBatch of $f: status $(tail -n 1 "$f.status"), $(cat "$f.count") lines, $want wanted" >&2
      ZK_FAILED_RUNS=$((${ZK_FAILED_RUNS:-0} + 1))
    fi
  done
  awk -v x="$t0" -v y="$t1" 'BEGIN { print y - x }'
}

if step 3; then
  echo "== 3. claims:priceBatch against the batch program, $claims claims, $threads threads"
  "$bin/tools/gen_claims" --count "$claims" --seed 11 --out "$ZK_WORK/claims.txt"
  to_csv "$ZK_WORK/claims.txt" "$ZK_WORK/claims.csv"
  mkdir -p "$ZK_WORK/parts"
  split -n "l/$threads" -d -a 3 "$ZK_WORK/claims.txt" "$ZK_WORK/parts/r"
  # The header line of names, after the data-set line that --header writes first.
  grep -v '^# ' "$ZK_WORK/claims.csv" >"$ZK_WORK/claims-named.csv"
  csv_header=$(head -n 1 "$ZK_WORK/claims-named.csv")
  tail -n +2 "$ZK_WORK/claims-named.csv" >"$ZK_WORK/claims-rows.csv"
  rm "$ZK_WORK/claims-named.csv"
  split -n "l/$threads" -d -a 3 "$ZK_WORK/claims-rows.csv" "$ZK_WORK/parts/c"
  rm "$ZK_WORK/claims-rows.csv"
  for f in "$ZK_WORK"/parts/r*; do to_ndjson "$f" "${f/\/r/\/n}.ndjson"; done
  for f in "$ZK_WORK"/parts/c*; do { echo "$csv_header"; cat "$f"; } >"$f.csv"; rm "$f"; done
  batch_records=$(best_of_3 taskset -c "$server_cpus" "$bin/batch/zkpps-batch" --batch "$ZK_WORK/claims.txt" \
    --threads "$threads" --output records --output-file /dev/null --quiet --accept-rejects)
  batch_csv=$(best_of_3 taskset -c "$server_cpus" "$bin/batch/zkpps-batch" --batch "$ZK_WORK/claims.csv" \
    --input csv --threads "$threads" --output csv --header --output-file /dev/null --quiet --accept-rejects)
  start_serve
  serve_ndjson=$(post_parts application/x-ndjson 0 "$ZK_WORK"/parts/n*.ndjson)
  serve_ndjson=$(awk -v a="$serve_ndjson" -v b="$(post_parts application/x-ndjson 0 "$ZK_WORK"/parts/n*.ndjson)" \
    'BEGIN { print (b < a) ? b : a }')
  serve_csv=$(post_parts text/csv 1 "$ZK_WORK"/parts/c*.csv)  # and the data-set line
  serve_csv=$(awk -v a="$serve_csv" -v b="$(post_parts text/csv 1 "$ZK_WORK"/parts/c*.csv)" \
    'BEGIN { print (b < a) ? b : a }')
  # One part as curl sends a body over 1 MiB, asking "Expect: 100-continue"
  # first: the time beyond the same part sent without.
  first_part=$(ls "$ZK_WORK"/parts/n*.ndjson | head -n 1)
  t0=$(now)
  curl -s -H "Content-Type: application/x-ndjson" --data-binary "@$first_part" "$url/v1/claims:priceBatch" >/dev/null
  t1=$(now)
  curl -s -H "Content-Type: application/x-ndjson" -H "Expect:" --data-binary "@$first_part" \
    "$url/v1/claims:priceBatch" >/dev/null
  t2=$(now)
  # The bound of the answer formats here: the same answers, precomputed,
  # sent by benchmarks/answer_sink.py while it reads the same bodies, to the
  # same clients, as many at once.
  mkdir -p "$ZK_WORK/answers"
  for f in "$ZK_WORK"/parts/n*.ndjson; do
    curl -s -H "Content-Type: application/x-ndjson" -H "Expect:" --data-binary "@$f" \
      "$url/v1/claims:priceBatch" >"$ZK_WORK/answers/$(basename "$f")"
  done
  for f in "$ZK_WORK"/parts/c*.csv; do
    curl -s -H "Content-Type: text/csv" -H "Expect:" --data-binary "@$f" \
      "$url/v1/claims:priceBatch" >"$ZK_WORK/answers/$(basename "$f")"
  done
  zk_stop_server
  zk_start_server "$port" taskset -c "$server_cpus" /usr/bin/python3 benchmarks/answer_sink.py "$port" "$ZK_WORK/answers"
  sink_ndjson=$(by_name=1 post_parts application/x-ndjson 0 "$ZK_WORK"/parts/n*.ndjson)
  sink_csv=$(by_name=1 post_parts text/csv 1 "$ZK_WORK"/parts/c*.csv)
  zk_stop_server
  # And the NDJSON answers alone, no body sent: nginx (sendfile, as many
  # workers) to as many curls at once.
  printf 'ok\n' >"$ZK_WORK/answers/healthz"  # what zk_start_server waits for
  nginx_conf "$ZK_WORK/answers"
  zk_start_server "$port" taskset -c "$server_cpus" nginx -e "$ZK_WORK/nginx/error.log" -p "$ZK_WORK/nginx" \
    -c "$ZK_WORK/nginx/nginx.conf"
  a0=$(now)
  pids=()
  for f in "$ZK_WORK"/answers/n*; do
    taskset -c "$client_cpus" curl -s -S "$url/$(basename "$f")" | wc -l >/dev/null &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i"; done
  a1=$(now)
  zk_stop_server
  answers_alone=$(awk -v x="$a0" -v y="$a1" 'BEGIN { print y - x }')
  answer_bytes=$(cat "$ZK_WORK"/answers/n* | wc -c)
  echo "NDJSON answers: $answer_bytes bytes, $(awk -v n="$answer_bytes" -v c="$claims" 'BEGIN { printf "%.0f", n / c }') a claim"
  echo "one NDJSON part with Expect: 100-continue $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s," \
    "without $(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.2f", b - a }') s"
  per_s() { awk -v n="$claims" -v t="$1" 'BEGIN { printf "%.0f", n / t }'; }
  printf '%-52s %8.3f s %12s claims/s\n' \
    "batch program, records in and out (to /dev/null)" "$batch_records" "$(per_s "$batch_records")" \
    "batch program, CSV in and out (to /dev/null)" "$batch_csv" "$(per_s "$batch_csv")" \
    "claims:priceBatch NDJSON, $threads requests at once" "$serve_ndjson" "$(per_s "$serve_ndjson")" \
    "precomputed NDJSON answers (answer_sink.py)" "$sink_ndjson" "$(per_s "$sink_ndjson")" \
    "the NDJSON answers alone, no body (nginx)" "$answers_alone" "$(per_s "$answers_alone")" \
    "claims:priceBatch CSV, $threads requests at once" "$serve_csv" "$(per_s "$serve_csv")" \
    "precomputed CSV answers (answer_sink.py)" "$sink_csv" "$(per_s "$sink_csv")"
  r=$(ratio "$batch_records" "$serve_ndjson")
  echo "NDJSON / batch (records): $r (target >= 0.5: $(verdict "$r" 0.5 min)); / batch (CSV): $(ratio "$batch_csv" "$serve_ndjson")"
  echo "precomputed NDJSON answers / batch (records): $(ratio "$batch_records" "$sink_ndjson");" \
    "the answers alone: $(ratio "$batch_records" "$answers_alone") (the bounds of the format here)"
  r=$(ratio "$batch_csv" "$serve_csv")
  echo "CSV / batch (CSV): $r (target >= 0.7: $(verdict "$r" 0.7 min))"
  echo "precomputed CSV answers / batch (CSV): $(ratio "$batch_csv" "$sink_csv") (the bound of the format here)"
fi

if step 4; then
  echo "== 4. memory over ${soak} s at full rate (single claims, NDJSON and CSV batches of 100 at once)"
  head -n 200 "$ZK_WORK/mix.txt" >"$ZK_WORK/mix200.txt"
  # The names' line first: the data-set line that --header writes before it left out.
  to_csv "$ZK_WORK/mix200.txt" "$ZK_WORK/mix200-set.csv"
  grep -v '^# ' "$ZK_WORK/mix200-set.csv" >"$ZK_WORK/mix200.csv"
  start_serve
  : >"$ZK_WORK/rss.txt"
  (while kill -0 "$ZK_SERVER_PID" 2>/dev/null; do
     sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$ZK_SERVER_PID/status" >>"$ZK_WORK/rss.txt"
     sleep 1
   done) &
  sampler=$!
  zk_stop_extra() { kill "$sampler" 2>/dev/null || true; }
  quarter=$((connections / 4 > 0 ? connections / 4 : 1))
  ZK_WRK_METHOD=POST ZK_WRK_PATH=/v1/claims:price ZK_WRK_FORM=json ZK_WRK_CLAIMS="$ZK_WORK/mix.txt" \
    zk_wrk soak-price "$url" "$soak" "$((2 * quarter))" &
  w1=$!
  ZK_WRK_METHOD=POST ZK_WRK_PATH=/v1/claims:priceBatch ZK_WRK_FORM=ndjson ZK_WRK_CLAIMS="$ZK_WORK/mix200.txt" \
    ZK_WRK_BATCH=100 zk_wrk soak-ndjson "$url" "$soak" "$quarter" &
  w2=$!
  ZK_WRK_METHOD=POST ZK_WRK_PATH=/v1/claims:priceBatch ZK_WRK_FORM=csv ZK_WRK_CSV="$ZK_WORK/mix200.csv" \
    ZK_WRK_BATCH=100 zk_wrk soak-csv "$url" "$soak" "$quarter" &
  w3=$!
  soak_failed=0
  for w in $w1 $w2 $w3; do wait "$w" || soak_failed=1; done
  # The first figure a tenth into the run (minute 1 of 10), and never in
  # the first seconds of a short run, while the threads' buffers are made.
  first_s=$((soak / 10))
  ((first_s >= 3)) || first_s=$((soak / 2 < 3 ? soak / 2 : 3))
  ((first_s >= 1)) || first_s=1
  rss_first=$(sed -n "${first_s}p" "$ZK_WORK/rss.txt")
  rss_last=$(tail -n 1 "$ZK_WORK/rss.txt")
  rss_peak=$(sort -n "$ZK_WORK/rss.txt" | tail -n 1)
  zk_stop_server
  zk_stop_extra
  for n in price ndjson csv; do
    echo "soak $n: $(grep '^zk-wrk ' "$ZK_WORK/wrk-soak-$n.txt" | tail -n 1 | sed 's/^zk-wrk //')"
    grep -q ' errors=0 non2xx=0$' "$ZK_WORK/wrk-soak-$n.txt" || soak_failed=1
  done
  ((soak_failed == 0)) || ZK_FAILED_RUNS=$((${ZK_FAILED_RUNS:-0} + 1))
  r=$(ratio "$rss_last" "$rss_first")
  echo "RSS at $first_s s: $rss_first kB; at the end: $rss_last kB; peak $rss_peak kB"
  echo "RSS each tenth of the run (kB): $(awk -v n="$(wc -l <"$ZK_WORK/rss.txt")" \
    'n >= 10 && NR % int(n / 10) == 0 { printf "%s ", $1 }' "$ZK_WORK/rss.txt")"
  echo "RSS end / at $first_s s: $r (target within 5 %: $(awk -v r="$r" 'BEGIN { print (r >= 0.95 && r <= 1.05) ? "met" : "MISSED" }'))"
fi

if step 5; then
  echo "== 5. allocations per claim in the pricing path (serve_bench)"
  taskset -c "$server_cpus" "$bin/benchmarks/serve_bench" --benchmark_min_time=0.2 2>&1 | grep -E '^(BM_|-)' || true
fi

if step 6; then
  echo "== 6. the same handler without the HTTP layer's hand-offs (beast_server --service)"
  # The service's own handler called on the thread that read the request,
  # an io_context per thread (benchmarks/http_compare): what the layer's
  # design costs.
  cmake --preset release -B build/http-compare -DZK_BUILD_HTTP_COMPARE=ON -DZK_BUILD_TESTS=OFF >/dev/null
  cmake --build build/http-compare -j 4 --target beast_server >/dev/null
  zk_start_server "$port" taskset -c "$server_cpus" build/http-compare/benchmarks/http_compare/beast_server \
    --port "$port" --threads "$threads" --service
  zk_wrk inline-health "$url" "$seconds" "$connections"
  inline_health=$ZK_RPS
  ZK_WRK_METHOD=POST ZK_WRK_PATH=/v1/claims:price ZK_WRK_FORM=json ZK_WRK_CLAIMS="$ZK_WORK/mix.txt" \
    zk_wrk inline-price "$url" "$seconds" "$connections"
  inline_price=$ZK_RPS
  printf '%-44s %12.0f req/s\n' "GET /healthz" "$inline_health" "POST /v1/claims:price" "$inline_price"
  echo "price / healthz: $(ratio "$inline_price" "$inline_health")"
  [ -z "${nginx_rps:-}" ] || echo "healthz / nginx (step 1's): $(ratio "$inline_health" "$nginx_rps")"
  paced_p99 "$(awk -v r="$inline_price" 'BEGIN { printf "%d", r / 2 }')"
  echo "p99 at half rate: $ZK_P99 us"
  zk_stop_server
fi

echo "load average after: $(zk_load)"
if ((${ZK_FAILED_RUNS:-0})); then echo "runs with failed requests: $ZK_FAILED_RUNS" >&2; exit 1; fi
