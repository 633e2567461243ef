#!/usr/bin/env bash
# Builds everything and runs every test (unit, fake-server, fuzz, end-to-end, desktop smoke).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd "${ZYQ_BUILD_DIR:-build}"
ctest --output-on-failure -j "$(nproc)" --timeout 600
