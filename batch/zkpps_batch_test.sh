#!/bin/sh
# zkpps-batch against ZKMGR100 --batch on the same claims: the same report,
# priced records and CSV byte for byte, the same exit statuses; and
# zkpps-batch needs none of the form's libraries (printing, HTTP, TLS).
# Usage: zkpps_batch_test.sh zkpps-batch ZKMGR100 gen_claims readelf
set -eu
abs() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
batch=$(abs "$1") mgr=$(abs "$2") gen=$3 readelf=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

needed=$("$readelf" -d "$batch" | grep NEEDED || true)
echo "$needed" | grep -Eq 'cups|httplib|ssl|crypto' && fail "zkpps-batch needs a library of the form: $needed"

# The same batch options, by name.
options() { "$1" --help | sed -n '/Batch pricing/,/^Exit status/p' | grep -oE -- '^ *--[a-z][a-z-]*' | tr -d ' ' | sort -u; }
[ "$(options "$mgr")" = "$(options "$batch")" ] && [ -n "$(options "$batch")" ] ||
  fail "the batch options differ: $(options "$mgr") against $(options "$batch")"

"$gen" --count 9001 --bad-every 211 --seed 3 --out "$work/claims.txt"
"$gen" --count 500 --seed 4 --out "$work/clean.txt"
printf 'short line\n' > "$work/one_bad.txt"
cut -c1-140 "$work/claims.txt" | head -3000 | tail -2000 > "$work/piece.txt"

# Runs both programs with the same arguments and standard input, each in
# its own directory; compares their exit statuses and every output file.
n=0
same() {
  input=$1
  shift
  n=$((n + 1))
  for p in mgr batch; do
    mkdir -p "$work/$p.$n"
    eval "program=\$$p"
    set +e
    (cd "$work/$p.$n" && "$program" "$@" < "$work/$input" > stdout 2> stderr)
    echo $? > "$work/$p.$n/status"
    set -e
  done
  for f in status stdout report.txt out.txt; do
    if [ -e "$work/mgr.$n/$f" ] || [ -e "$work/batch.$n/$f" ]; then
      cmp "$work/mgr.$n/$f" "$work/batch.$n/$f" || fail "$f differs for $* < $input"
    fi
  done
  test -s "$work/mgr.$n/stdout" || test -e "$work/mgr.$n/report.txt" || test "$(cat "$work/mgr.$n/status")" = 2 ||
    fail "no output for $* < $input"
  echo "ok $n: status $(cat "$work/mgr.$n/status"): $* < $input"
}

d=--run-date=2011-03-31
same claims.txt --batch - $d --quiet
same claims.txt --batch - $d --quiet --output records
same claims.txt --batch - $d --quiet --output csv --header
same claims.txt --batch - $d --quiet --report report.txt --output csv --output-file out.txt --threads 3
same claims.txt --batch - $d --quiet --output records --accept-rejects
same piece.txt --batch - $d --quiet --output csv --first-line 1001
same clean.txt --batch - $d --quiet --output records
same clean.txt --batch - $d --quiet --report -
same one_bad.txt --batch - $d --quiet --output csv
same clean.txt --batch "$work/missing.txt" --output records
same clean.txt --batch - --header --output records
same clean.txt --batch - --no-such-option
same clean.txt --batch - --first-line 5 --report -
test "$(cat "$work/batch.1/status")" = 1 && test "$(cat "$work/batch.5/status")" = 0 &&
  test "$(cat "$work/batch.7/status")" = 0 && test "$(cat "$work/batch.10/status")" = 2 ||
  fail "unexpected exit statuses"
"$batch" > /dev/null 2>&1 && fail "zkpps-batch ran without --batch"
echo "$n passed, 0 failed"
