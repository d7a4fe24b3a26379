#!/usr/bin/env bash
# Builds the host, the module and the zym command, then runs the tours:
# the C++ host programs first, then the Lua one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
build/bin/saveable_tour
build/bin/messaging_tour
exec build/bin/zym examples/tour.lua
