#!/usr/bin/env bash
# Starts TARVIK_2FA under Xvfb with the accessibility bus and prints what a screen
# reader sees of its first screen. Usage: scripts/a11y_check.sh [BUILD_DIR] [app args...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
shift || true
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  "$0/host/TARVIK_2FA" "$@" >"'"$WORK"'/app.log" 2>&1 &
  app=$!
  sleep 3
  /usr/bin/python3 scripts/a11y_dump.py TARVIK_2FA; status=$?
  kill -TERM $app; wait $app || true
  exit $status' "$BUILD" "$@"
