#!/usr/bin/env bash
# Installs the Debian packages the project needs (skipping those already there), then configures and builds.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-tools-dev qt6-tools-dev-tools
  libqt6opengl6-dev libgl-dev libxkbcommon-dev
  libcurl4-openssl-dev libsqlite3-dev libcpp-httplib-dev libssl-dev openssl nlohmann-json3-dev
  libgtest-dev libgmock-dev libvips-dev libvips-tools
  xvfb xauth curl sqlite3 imagemagick
  desktop-file-utils appstream lintian dpkg-dev file man-db rofi
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# CORVALEN_PRESET picks the configuration of CMakePresets.json: default, or ci (warnings are errors).
if [ "${1:-}" != "--no-build" ]; then
  preset="${CORVALEN_PRESET:-default}"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
fi
