#!/usr/bin/env bash
# Installs what the project needs on a Debian machine, skipping what is
# already there. Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libgmp-dev libcpp-httplib-dev libcli11-dev libfmt-dev nlohmann-json3-dev
  libcups2-dev cups cups-bsd printer-driver-cups-pdf poppler-utils
  clang libclang-rt-14-dev
  chromium valgrind help2man
  python3-pytest python3-pandas python3-numpy python3-fsspec python3-dask python3-distributed
  python3-venv openjdk-17-jre-headless
)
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

# The analytics tests' Python packages, locked with hashes, in a virtual
# environment of their own.
"$(dirname "$0")/setup-venv.sh"
