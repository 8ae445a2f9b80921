#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need, only when one is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3 nlohmann-json3-dev libfmt-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev librsvg2-common
  libgtest-dev libgmock-dev libbenchmark-dev desktop-file-utils appstream clang-format
  clang-16 libclang-rt-16-dev llvm-16
  imagemagick fonts-wqy-zenhei xvfb xauth webkit2gtk-driver xdotool xclip x11-utils dbus dbus-x11 at-spi2-core
  libx11-dev libxext-dev libxtst-dev
  nodejs npm
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
# The machine may carry its own Node.js; npm and node on PATH are enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for package in "${missing[@]}"; do
    [[ "$package" == nodejs || "$package" == npm ]] || filtered+=("$package")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
