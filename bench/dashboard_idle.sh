#!/usr/bin/env bash
# CPU time the dashboard uses while it idles (only its countdown runs), on a virtual X
# display and on the offscreen platform.
# Usage: bench/dashboard_idle.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SECONDS_IDLE=${2:-60}
cmake --build "$BUILD" --target dashboard_idle >/dev/null
BIN=$BUILD/bench/dashboard_idle

report() { # platform, then the program's last line "seconds cpu_ms percent"
  read -r s ms pct <<<"$2"
  printf '%-10s idle %3d s: %8.1f ms CPU = %6.3f %% of one core\n' "$1" "$s" "$ms" "$pct"
}

out=$(QT_QPA_PLATFORM=offscreen "$BIN" --seconds "$SECONDS_IDLE" 2>/dev/null | tail -n1)
report offscreen "$out"
if command -v xvfb-run >/dev/null; then
  out=$(xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb \
    "$BIN" --seconds "$SECONDS_IDLE" 2>/dev/null | tail -n1)
  report xcb "$out"
fi
# The whole process, start-up included, for comparison.
QT_QPA_PLATFORM=offscreen /usr/bin/time -f "whole run: %U s user %S s system" \
  "$BIN" --seconds "$SECONDS_IDLE" >/dev/null
