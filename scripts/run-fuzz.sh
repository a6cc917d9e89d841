#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs every harness for a bounded time, starting from its
# seed corpus in fuzz/corpus/<harness>/.
#
#   scripts/run-fuzz.sh [HARNESS...]
#
#   ZK_FUZZ_SECONDS   seconds per harness (default 25)
#   ZK_FUZZ_JOBS      harnesses run at the same time (default 1)
#
# New inputs the fuzzer finds go to build/fuzz/corpus-work/<harness>/ (the
# committed seeds are never changed); a crash, a broken rule, a leak or an
# input that runs longer than 10 s is saved under build/fuzz/findings/<harness>/
# and makes the script fail, with the command that replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

seconds=${ZK_FUZZ_SECONDS:-25}
jobs=${ZK_FUZZ_JOBS:-1}
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 1 ]] || { echo "ZK_FUZZ_SECONDS must be a whole number of seconds" >&2; exit 2; }
[[ $jobs =~ ^[0-9]+$ && $jobs -ge 1 ]] || { echo "ZK_FUZZ_JOBS must be a whole number" >&2; exit 2; }

echo "== fuzz build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))"

bin=build/fuzz/fuzz
work=build/fuzz/corpus-work
findings=build/fuzz/findings

# The longest input each harness reads; longer inputs only repeat bytes it
# ignores.
max_len_of() {
  case "$1" in
    calculator) echo 300 ;;
    *) echo 4096 ;;
  esac
}

if (($# > 0)); then
  harnesses=("$@")
else
  mapfile -t harnesses < <(grep -v '^$' "$bin/harnesses.txt")
fi
((${#harnesses[@]})) || { echo "no fuzz harnesses were built" >&2; exit 2; }

run_one() {
  local name=$1 log
  rm -rf "${findings:?}/$name"
  mkdir -p "$work/$name" "$findings/$name"
  log="$findings/$name/fuzz.log"
  if "$bin/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len="$(max_len_of "$name")" -print_final_stats=1 \
       -artifact_prefix="$findings/$name/" \
       "$work/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    printf '%-16s ok   %s\n' "$name" "$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1)"
  else
    printf '%-16s FAIL (log: %s)\n' "$name" "$log"
    grep -E 'pricing rule broken|rule broken|ERROR: |SUMMARY: |Test unit written' "$log" | head -20 || true
    for a in "$findings/$name"/{crash,leak,timeout,oom}-*; do
      [[ -e $a ]] && echo "  replay: $bin/${name}_fuzz $a"
    done
    return 1
  fi
}

echo "== fuzzing ${#harnesses[@]} harnesses for ${seconds}s each, $jobs at a time"
status=0
pids=()
for name in "${harnesses[@]}"; do
  [[ -x $bin/${name}_fuzz ]] || { echo "no harness named $name" >&2; exit 2; }
  run_one "$name" &
  pids+=($!)
  if ((${#pids[@]} >= jobs)); then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
