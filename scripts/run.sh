#!/usr/bin/env bash
# Builds and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${ZYQ_BUILD_DIR:-build}
if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  scripts/build.sh zyq-qorvel-browser-host
  exec "$BUILD_DIR"/zyq-qorvel-browser-host "$@"
fi
scripts/build.sh zyq-qorvel
exec "$BUILD_DIR"/zyq-qorvel "$@"
