#!/usr/bin/env bash
# A large vault's record list in one run, every figure beside its floor: reading the reply
# against the fastest JSON parser here, the record list screen's load to the first painted
# card, the longest event-loop stall, the memory the list adds, search keystrokes and
# scrolling. CPU time throughout (the machine may be shared with other work).
# Usage: bench/records.sh [BUILD_DIR] [RECORDS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RECORDS=${2:-100000}
ROUNDS=${3:-5}
cmake --build "$BUILD" --target records >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# A private home: no real settings or secret store play a part.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QT_LOGGING_RULES="*.debug=false"
"$BUILD/bench/records" "$RECORDS" "$ROUNDS" | grep -v '^QDEBUG\|^REQUEST\|^RESPONSE'
