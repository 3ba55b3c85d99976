#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Safe to run again: apt-get only fetches what is missing.
set -euo pipefail

# clang, llvm (its symbolizer) and libclang-rt-14-dev (libFuzzer and the sanitizer runtimes)
# build and run the fuzz targets. postgresql (its server programs; the tests start a server of
# their own) and libqt6sql6-psql (Qt's PostgreSQL driver) let vaultd keep a team's vault there.
# libargon2-dev, libsodium-dev and zlib1g-dev read and write KeePass databases; keepassxc
# (its keepassxc-cli) makes and checks the databases of the import and export tests.
# xclip reads the X selections as another program does (nothing secret may be offered there).
# orca (the screen reader) is listened to by the test orca_journey: what it says on each step.
# The last line builds and checks the packages: dpkg-dev and
# file (CPack's run-time dependency reading), librsvg2-bin (the icon's PNG sizes),
# desktop-file-utils and appstream (the menu entry and metainfo checks), systemd
# (systemd-analyze checks the service unit).
PACKAGES=(
  cmake g++ ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6sql6-sqlite qt6-svg-dev libqt6svg6
  qt6-httpserver-dev qt6-websockets-dev
  qtkeychain-qt6-dev qcoro-qt6-dev nlohmann-json3-dev libsimdjson-dev libgl-dev
  libssl-dev openssl ca-certificates
  libargon2-dev libsodium-dev zlib1g-dev keepassxc
  xvfb xauth dbus dbus-bin gnome-keyring libsecret-tools at-spi2-core xclip
  fonts-inter fonts-noto-color-emoji imagemagick x11-apps time
  python3-pyatspi gir1.2-atspi-2.0 python3-gi orca
  clang llvm libclang-rt-14-dev
  postgresql libqt6sql6-psql
  dpkg-dev file librsvg2-bin desktop-file-utils appstream systemd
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
