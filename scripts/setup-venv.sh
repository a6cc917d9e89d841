#!/usr/bin/env bash
# Makes the virtual environment of the analytics tests (Spark, Parquet,
# DuckDB) from Debian's Python: build/venv, with exactly the packages of
# requirements/analytics.txt, each checked against its hash. Does nothing
# when the environment already holds that lock file's packages. Debian's
# own Python is left as it is: the core package and its tests use it.
set -euo pipefail
cd "$(dirname "$0")/.."
lock=requirements/analytics.txt
venv=${ZK_VENV:-build/venv}
stamp="$venv/.lock-sha256"
want=$(sha256sum "$lock" | cut -d' ' -f1)
if [ -x "$venv/bin/python" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
  exit 0
fi
rm -rf "$venv"
/usr/bin/python3 -m venv "$venv"
start=$(date +%s)
"$venv/bin/python" -m pip install --quiet --no-deps --require-hashes --only-binary=:all: --no-binary=pyspark -r "$lock"
echo "$want" > "$stamp"
echo "analytics environment $venv made in $(( $(date +%s) - start )) s"
