#!/usr/bin/env bash
# What the Orca screen reader says on each step of a program (the journey, or the tour):
# runs Orca with its debug output (no sound) and the program under Xvfb with a session bus
# of their own, and files each phrase Orca spoke under the step it was spoken in
# (scripts/orca_listen.py). With --check, holds the phrases to scripts/orca_expect.py.
# Usage: scripts/orca_listen.sh [--transcript FILE] [--check] PROGRAM [ARGS...]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
command -v orca >/dev/null || { echo "orca: Orca is not installed (scripts/deps.sh)"; exit 2; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_RUNTIME_DIR=$WORK/run
export XDG_CACHE_HOME=$WORK/cache
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export GSETTINGS_BACKEND=memory
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
export QT_LOGGING_RULES="qt.qpa.*=false;qt.accessibility.*=false"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- /usr/bin/python3 "$ROOT/scripts/orca_listen.py" "$@"
