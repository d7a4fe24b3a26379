#!/usr/bin/env bash
# Builds the host, the module and the zym command, then runs the tour.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/bin/zym examples/tour.lua
