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

# The service proves it is the one we started: it echoes a fresh nonce in its start-up line
# and in every reply, and must still be running after the probe. Otherwise another program
# holding the port would be handed the passcode.
NONCE=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
STARTED=$(mktemp)
VAULTD_INSTANCE_NONCE="$NONCE" "$VAULTD" serve --db "$DB" --listen "127.0.0.1:$PORT" >"$STARTED" &
VAULTD_PID=$!
trap 'kill "$VAULTD_PID" 2>/dev/null; wait "$VAULTD_PID" 2>/dev/null || true; rm -f "$STARTED"' EXIT

for _ in $(seq 1 100); do
  grep -q " instance $NONCE\$" "$STARTED" && break
  kill -0 "$VAULTD_PID" 2>/dev/null || { echo "The vault service did not start (is port $PORT taken?)." >&2; exit 1; }
  sleep 0.1
done
grep -q "^vaultd listening on http://127.0.0.1:$PORT instance $NONCE\$" "$STARTED" ||
  { echo "The vault service did not report itself on port $PORT." >&2; exit 1; }

probe_answers_with_nonce() {
  local body
  body="version=$("$VAULTD" --version | cut -d' ' -f2)"
  exec 3<>"/dev/tcp/127.0.0.1/$PORT" || return 1
  printf 'POST /api/check-version HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s' "${#body}" "$body" >&3
  local reply
  reply=$(timeout 5 cat <&3 | tr -d '\r')
  exec 3<&-
  grep -qx "X-Vaultd-Instance: $NONCE" <<<"$reply"
}
if ! probe_answers_with_nonce || ! kill -0 "$VAULTD_PID" 2>/dev/null; then
  echo "Something else answers on port $PORT; not starting the application against it." >&2
  exit 1
fi

ARGS=(--service-url "$URL" --account-key "$ACCOUNT_KEY" --email "$EMAIL")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting under a virtual display (xvfb-run)."
  xvfb-run -a -s "-screen 0 1600x1000x24" "$APP" "${ARGS[@]}"
else
  "$APP" "${ARGS[@]}"
fi
