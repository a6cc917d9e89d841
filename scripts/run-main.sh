#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts the manager
# ZKMGR100, which prints the address of its form (and opens it in a browser
# when a display is available). Options are passed on, e.g.
#   scripts/run-main.sh --no-browser --port 8406
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/manager/ZKMGR100 "$@"
