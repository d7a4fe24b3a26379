#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing.
# --bench: also the libraries the messaging benchmark measures against.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config liblua5.4-dev lua5.4 libgtest-dev libgmock-dev
          libbenchmark-dev libreadline-dev python3 clang-format graphviz)
if [ "${1:-}" = "--bench" ]; then packages+=(libboost-dev libsigc++-3.0-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    { $sudo apt-get update && $sudo apt-get install -y --no-install-recommends "${missing[@]}"; }
fi
