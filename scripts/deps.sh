#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Safe to run again: apt-get only fetches what is missing.
set -euo pipefail

# clang, llvm (its symbolizer) and libclang-rt-14-dev (libFuzzer and the sanitizer runtimes)
# build and run the fuzz targets.
PACKAGES=(
  cmake g++ ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6sql6-sqlite qt6-svg-dev libqt6svg6
  qt6-httpserver-dev qt6-websockets-dev
  qtkeychain-qt6-dev qcoro-qt6-dev nlohmann-json3-dev libsimdjson-dev libgl-dev
  libssl-dev openssl ca-certificates
  xvfb xauth dbus dbus-bin gnome-keyring libsecret-tools at-spi2-core
  fonts-inter fonts-noto-color-emoji imagemagick x11-apps time
  python3-pyatspi gir1.2-atspi-2.0 python3-gi
  clang llvm libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # dbus-x11 is kept out on purpose: it lets the secret store spawn a session bus
  # whose unlock prompt can hang for ever.
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
