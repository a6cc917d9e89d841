#!/bin/sh
# Runs the CSV input example of batch/README.md (the sh block after the
# comment that names this test) with ZKMGR100 on PATH, in a scratch
# directory, and compares what it prints with the text block after it.
# Usage: readme_csv_example_test.sh ZKMGR100 README.md
set -eu
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=$2
# The payments shown are the sample tables'.
if ! "$program" --version | grep -q 'data set: sample'; then
  echo "skipped: built with another data set than the sample tables"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$program" "$work/bin/ZKMGR100"
# The n-th fenced block after the marker, without its fences.
block() {
  awk -v n="$1" '
    /batch_readme_csv_example runs this block/ { armed = 1; next }
    !armed { next }
    /^```/ { fences++; if (fences > 2 * n - 1) exit; next }
    fences == 2 * n - 1 { print }
  ' "$readme"
}
block 1 > "$work/example.sh"
block 2 > "$work/expected.txt"
test -s "$work/example.sh" && test -s "$work/expected.txt"
(cd "$work" && PATH="$work/bin:$PATH" sh example.sh > actual.txt 2>&1) || true
if diff -u "$work/expected.txt" "$work/actual.txt"; then
  echo "the README example prints what the README shows"
else
  echo "the README example prints something else (diff above)"
  exit 1
fi
