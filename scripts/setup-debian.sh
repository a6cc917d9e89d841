#!/usr/bin/env bash
# Installs what the project needs on a Debian machine, skipping what is
# already there. Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libgmp-dev libboost1.81-dev libboost-json1.81-dev libssl-dev libcli11-dev libfmt-dev nlohmann-json3-dev nettle-dev
  libcups2-dev cups cups-bsd cups-filters printer-driver-cups-pdf poppler-utils
  clang libclang-rt-14-dev
  chromium valgrind help2man
  python3-pytest python3-pandas python3-numpy python3-fsspec python3-dask python3-distributed
  python3-jsonschema nginx-light openssl
  python3-venv openjdk-17-jre-headless
)
# --bench: also the load generators of scripts/bench-serve.sh and
# scripts/bench-http-compare.sh and the library the comparison needs.
if [ "${1:-}" = "--bench" ]; then
  packages+=(wrk nghttp2-client curl libmicrohttpd-dev)
fi
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# nginx's package starts a server of its own on port 80 when installed; the
# benchmarks and tests start their own, so that one is stopped again.
if [[ " ${missing[*]:-} " == *" nginx-light "* ]] && command -v invoke-rc.d >/dev/null 2>&1; then
  $([ "$(id -u)" -eq 0 ] || echo sudo) invoke-rc.d nginx stop >/dev/null 2>&1 || true
fi

# The analytics tests' Python packages, locked with hashes, in a virtual
# environment of their own.
"$(dirname "$0")/setup-venv.sh"
