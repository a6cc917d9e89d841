#!/usr/bin/env bash
# When the form cannot be shown on any call, ZKMGR100 gives up after a
# bounded number of tries with a message and a non-zero exit status: here
# the port it is told to use is already taken by another ZKMGR100.
set -euo pipefail
program=$1
drive=$(mktemp -d)
trap 'kill "$first" 2>/dev/null || true; rm -rf "$drive"' EXIT
export ZK_DRIVE_C=$drive
out=$(mktemp -p "$drive")
"$program" --no-browser --port 0 >"$out" 2>&1 &
first=$!
for _ in $(seq 100); do
  grep -q 'The form is at' "$out" && break
  sleep 0.1
done
port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$out")
[ -n "$port" ] || { echo "first program printed no address"; cat "$out"; exit 1; }
set +e
message=$(timeout 30 "$program" --no-browser --port "$port" 2>&1 >/dev/null)
status=$?
set -e
echo "$message"
[ "$status" -eq 2 ] || { echo "expected exit status 2, got $status"; exit 1; }
grep -q "gave up after 5 tries in a row" <<<"$message"
grep -q "could not listen on 127.0.0.1:$port" <<<"$message"
echo "1 passed, 0 failed"
