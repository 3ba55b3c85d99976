#!/usr/bin/env bash
# Takes a screenshot of TARVIK_2FA under Xvfb.
# Usage: scripts/screenshot.sh OUTPUT.png [SECONDS] [app args...]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(realpath -m "$1")
WAIT=${2:-4}
shift 2 || shift $#
BUILD=${BUILD:-build}
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$0" "$@" >/dev/null 2>&1 &
  app=$!
  sleep '"$WAIT"'
  import -window root "'"$OUT"'"
  kill -TERM $app; wait $app || true' "$BUILD/host/TARVIK_2FA" "$@"
echo "saved $OUT"
