#!/usr/bin/env bash
# Lints the service's OpenAPI document with Redocly's linter, installed in
# WORK-DIR exactly as locked (from npm's cache when it has it).
# Usage: serve/lint/run.sh OPENAPI.json [WORK-DIR]
set -euo pipefail
document=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cp "$here"/package.json "$here"/package-lock.json "$here"/redocly.yaml "$work"/
cd "$work"
npm ci --prefer-offline --no-audit --no-fund --loglevel=error
# No usage reports and no update notice: the linter runs offline.
REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true exec ./node_modules/.bin/redocly lint \
  --config redocly.yaml --format stylish "$document"
