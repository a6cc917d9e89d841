#!/usr/bin/env bash
# End-to-end tests of the ZKMGR100 form in headless Chromium.
# Usage: tests/e2e/run.sh PATH-TO-ZKMGR100 [WORK-DIR]
# Copies the tests to WORK-DIR (default: a fresh temporary directory),
# installs playwright-core and axe-core there exactly as locked (from npm's
# cache when it has it) and runs the tests with node's test runner. Printing
# to the virtual PDF printer of a private scheduler is tested when root and
# the printing packages are there (tests/e2e/print_scheduler.sh).
set -euo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=${2:-$(mktemp -d)}
if ! command -v chromium >/dev/null 2>&1 && ! command -v chromium-browser >/dev/null 2>&1; then
  echo "chromium is not installed (scripts/setup-debian.sh installs it)" >&2
  exit 1
fi
mkdir -p "$work"
cp "$here"/package.json "$here"/package-lock.json "$here"/*.mjs "$work"/
cd "$work"
npm ci --prefer-offline --no-audit --no-fund --loglevel=error
ZKMGR100="$program" ZK_E2E_SOURCE="$here" exec node --test --test-concurrency=1 form.test.mjs
