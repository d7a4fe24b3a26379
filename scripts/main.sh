#!/usr/bin/env bash
# Builds the host and the module, then runs the example host program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/bin/saveable_tour
