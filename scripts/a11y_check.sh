#!/usr/bin/env bash
# What a screen reader meets on every screen and dialog: runs the tour (the real screens
# against the loopback test service, one at a time) under Xvfb with the accessibility bus,
# and walks each stop over that bus with scripts/a11y_walk.py. Fails on an unnamed control,
# an in-window dialog without the dialog role (or with usable controls behind it), or a
# toggle whose accessible action changes nothing.
# Usage: scripts/a11y_check.sh [BUILD_DIR | TOUR_PROGRAM] [tour args...]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TARGET=${1:-$ROOT/build}
shift || true
if [[ -d $TARGET ]]; then TOUR=$TARGET/tests/a11y/a11y_tour; else TOUR=$TARGET; fi
[[ -x $TOUR ]] || { echo "a11y: no tour program at $TOUR (build the a11y_tour target)"; exit 2; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
export QT_LOGGING_RULES="qt.qpa.*=false;qt.accessibility.*=false"
exec xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- /usr/bin/python3 "$ROOT/scripts/a11y_walk.py" "$TOUR" "$@"
