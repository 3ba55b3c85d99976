#!/usr/bin/env bash
# A 10,000-entry KeePass database (made by keepassxc-cli from a vault-shaped XML file)
# imported on the real import page into a fresh reference service, with its figures:
# time, whole-process CPU, peak memory, longest event-loop stall, each beside its bound.
# Usage: bench/import.sh [BUILD_DIR] [ENTRIES]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ENTRIES=${2:-10000}
cmake --build "$BUILD" --target import_bench vaultd >/dev/null

WORK=$(mktemp -d)
trap 'kill "$VAULTD" 2>/dev/null || true; rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QT_LOGGING_RULES="*.debug=false"

PASSWORD=bench-password
python3 bench/make_vault_xml.py "$ENTRIES" "$WORK/vault.xml"
printf '%s\n%s\n' "$PASSWORD" "$PASSWORD" |
  keepassxc-cli import -q -p "$WORK/vault.xml" "$WORK/vault.kdbx" >/dev/null

PASSCODE=246813
DB=$WORK/vault.db
echo "$PASSCODE" | "$BUILD/server/vaultd" account add --db "$DB" --account-key bench \
  --email bench@example.com --name Bench --expiry 2030-01-01 --passcode-stdin >/dev/null
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$BUILD/server/vaultd" serve --db "$DB" --listen "127.0.0.1:$PORT" >"$WORK/vaultd.log" 2>&1 &
VAULTD=$!
for _ in $(seq 100); do grep -q listening "$WORK/vaultd.log" && break; sleep 0.1; done

echo "== import of $ENTRIES entries =="
STATUS=0
"$BUILD/bench/import_bench" "http://127.0.0.1:$PORT" bench "$PASSCODE" "$WORK/vault.kdbx" "$PASSWORD" || STATUS=$?
# The service's share, for telling where the time goes.
read -r -a STAT < "/proc/$VAULTD/stat"
TICKS=$(getconf CLK_TCK)
echo "reference service CPU time: $(( (STAT[13] + STAT[14]) * 100 / TICKS ))e-2 s"
exit "$STATUS"
