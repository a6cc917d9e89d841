#!/usr/bin/env bash
# Installs what is missing, builds the release build and prices the example
# claim of the README through the driver.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
build/release/tools/zkprice --thru-date 20060615 --birth-date 19960101 --height 140 --weight 35 \
  --provider-type 40 --msa 01 --cbsa 01 --rev-code 0821 --detail
