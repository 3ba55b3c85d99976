#!/usr/bin/env bash
# Installs what is missing, builds, starts the local vault service and opens the
# application against it. Closing the window stops the service too.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target TARVIK_2FA vaultd

VAULTD=build/server/vaultd
APP=build/host/TARVIK_2FA
DATA=${XDG_DATA_HOME:-$HOME/.local/share}/tarvik-2fa
PORT=${TARVIK_VAULT_PORT:-8787}
URL=http://127.0.0.1:$PORT
DB=$DATA/vault.db
ACCOUNT_KEY=demo-account
EMAIL=demo@example.com

mkdir -p "$DATA"
chmod 700 "$DATA"

if ! "$VAULTD" account exists --db "$DB" --account-key "$ACCOUNT_KEY" >/dev/null 2>&1; then
  echo "First run: provisioning the demo account \"$ACCOUNT_KEY\" in $DB"
  passcode=$("$VAULTD" account add --db "$DB" --account-key "$ACCOUNT_KEY" --email "$EMAIL" \
    --name "Demo User" --expiry "$(date -d '+1 year' +%F)")
  echo
  echo "  Your passcode is $passcode"
  echo "  It is shown only this once. To start over, remove $DB."
  echo
fi

"$VAULTD" serve --db "$DB" --listen "127.0.0.1:$PORT" &
VAULTD_PID=$!
trap 'kill "$VAULTD_PID" 2>/dev/null; wait "$VAULTD_PID" 2>/dev/null || true' EXIT

for _ in $(seq 1 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  kill -0 "$VAULTD_PID" 2>/dev/null || { echo "The vault service did not start." >&2; exit 1; }
  sleep 0.1
done

ARGS=(--service-url "$URL" --account-key "$ACCOUNT_KEY" --email "$EMAIL")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting under a virtual display (xvfb-run)."
  xvfb-run -a -s "-screen 0 1600x1000x24" "$APP" "${ARGS[@]}"
else
  "$APP" "${ARGS[@]}"
fi
