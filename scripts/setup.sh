#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, and nothing
# when everything is present already. Called by scripts/run.sh and scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libgcrypt20-dev libsodium-dev zlib1g-dev
  libspdlog-dev libfmt-dev libsecret-1-dev libbrotli-dev brotli libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nodejs npm chromium xvfb xauth x11-utils xdotool imagemagick dbus-x11
  fonts-noto-cjk fonts-noto-core curl
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  # node and npm may come from outside Debian (as on the build machines); accept them.
  if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) == 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci for each pinned package folder whose lock file changed since the last install.
npm_ci() {
  local dir=$1 stamp=$1/node_modules/.zyq-lock-stamp
  [[ -f $dir/package-lock.json ]] || return 0
  local sum; sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [[ ! -f $stamp || $(cat "$stamp") != "$sum" ]]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
    echo "$sum" >"$stamp"
  fi
}
npm_ci third_party/sqlcipher
npm_ci frontend
npm_ci tests/e2e
