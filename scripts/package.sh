#!/usr/bin/env bash
# Installs what is missing, builds, and makes the two Debian packages in build/packages:
# tarvik-2fa (the application) and vaultd (the vault service with its systemd unit).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
cpack --config build/CPackConfig.cmake -B build/packages
ls -1 build/packages/*.deb
