#!/usr/bin/env bash
# vaultd on each engine: p50/p99 latency and throughput of the same mix of authenticated
# requests (record list, record add, credential list) from 50 clients over TLS on loopback,
# for SQLite with one instance, PostgreSQL with one instance and PostgreSQL with two instances
# (the clients split between them). The PostgreSQL vault is the SQLite one copied over with
# `vaultd migrate`. The script starts its own PostgreSQL server in a temporary folder (as
# nobody when run as root) and stops everything it started.
#   bench/vaultd_engines.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
BUILD=${1:-build}
SECONDS_EACH=${2:-10}
CLIENTS=50
VAULTD=$BUILD/server/vaultd
LOAD=$BUILD/server/vaultd_load
[[ -x $VAULTD && -x $LOAD ]] || { echo "build vaultd and vaultd_load first" >&2; exit 2; }
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[[ -x $PGBIN/postgres ]] || { echo "no PostgreSQL server programs (scripts/deps.sh)" >&2; exit 2; }

WORK=$(mktemp -d)
chmod 711 "$WORK"
PG=$WORK/pg
mkdir "$PG"
AS=()
if [[ $(id -u) -eq 0 ]]; then
  chown nobody "$PG"
  AS=(runuser -u nobody --)
fi
PIDS=()
stop_vaultd() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  PIDS=()
}
cleanup() {
  stop_vaultd
  [[ -f $PG/data/postmaster.pid ]] && "${AS[@]}" "$PGBIN/pg_ctl" -D "$PG/data" -m fast -w stop >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 2>/dev/null
echo "Preparing 1,000 accounts and 100,000 records in SQLite..."
"$LOAD" setup "$WORK/vault.db"

echo "Starting PostgreSQL $(basename "$(dirname "$PGBIN")") and copying the vault into it..."
# Durability alike on both sides: SQLite in WAL mode with synchronous=NORMAL does not wait
# for the disk at each commit; PostgreSQL with synchronous_commit=off does not either.
"${AS[@]}" "$PGBIN/initdb" -D "$PG/data" -U vaultd -A trust -E UTF8 --locale=C >/dev/null
"${AS[@]}" "$PGBIN/pg_ctl" -D "$PG/data" -l "$PG/log" -w \
  -o "-k $PG -c listen_addresses='' -c synchronous_commit=off" start >/dev/null
"$PGBIN/createdb" -h "$PG" -U vaultd vault
URL="postgresql:///vault?host=$PG&user=vaultd"
"$VAULTD" migrate --from "$WORK/vault.db" --to "$URL" >/dev/null

# Starts one vaultd on $1 and prints its port.
serve() {
  local out=$WORK/started.$RANDOM
  "$VAULTD" serve --db "$1" --listen 127.0.0.1:0 --tls-cert "$WORK/cert.pem" \
    --tls-key "$WORK/key.pem" --pepper-file "$WORK/vault.db.pepper" \
    --key-file "$WORK/vault.db.key" >"$out" 2>/dev/null &
  PIDS+=($!)
  for _ in $(seq 1 100); do
    grep -q listening "$out" && break
    sleep 0.1
  done
  sed -n 's|.*:\([0-9]*\)$|\1|p' "$out"
}

# Runs the load against the ports in $2 (comma-separated); prints one row of the table.
measure() {
  local name=$1 ports=$2 tokens=$WORK/tokens.$1
  # Sign the clients in once (sessions are reused, as the application keeps its token).
  "$LOAD" load "$ports" "$WORK/cert.pem" 2 "$CLIENTS" "$tokens" >/dev/null
  read -r p50 p99 rps n fail < <("$LOAD" load "$ports" "$WORK/cert.pem" "$SECONDS_EACH" "$CLIENTS" "$tokens")
  printf "%-26s %9s %9s %10s %9s %7s\n" "$name" "$p50" "$p99" "$rps" "$n" "$fail"
}

printf "%-26s %9s %9s %10s %9s %7s\n" "engine / instances" "p50 ms" "p99 ms" "req/s" "requests" "errors"
P=$(serve "$WORK/vault.db")
measure sqlite-1 "$P"
stop_vaultd
P=$(serve "$URL")
measure postgresql-1 "$P"
stop_vaultd
P1=$(serve "$URL")
P2=$(serve "$URL")
measure postgresql-2 "$P1,$P2"
stop_vaultd
