#!/usr/bin/env bash
# vaultd under hostile load: p50/p99 latency and throughput of ordinary authenticated
# requests (record list, record add, credential list) from 50 clients over TLS, alone and
# under each attack, with the service's memory. Loopback only; everything it starts it stops.
#   bench/vaultd_load.sh [BUILD_DIR] [SECONDS]
# Targets: p99 under attack at most 3x p99 alone; memory growth under 100 MB.
set -euo pipefail
BUILD=${1:-build}
SECONDS_EACH=${2:-10}
CLIENTS=50
VAULTD=$BUILD/server/vaultd
LOAD=$BUILD/server/vaultd_load
[[ -x $VAULTD && -x $LOAD ]] || { echo "build vaultd and vaultd_load first" >&2; exit 2; }

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 2>/dev/null
echo "Preparing 1,000 accounts and 100,000 records..."
"$LOAD" setup "$WORK/vault.db"

"$VAULTD" serve --db "$WORK/vault.db" --listen 127.0.0.1:0 --tls-cert "$WORK/cert.pem" \
  --tls-key "$WORK/key.pem" >"$WORK/started" 2>/dev/null &
VAULTD_PID=$!
PIDS+=("$VAULTD_PID")
for _ in $(seq 1 100); do
  grep -q listening "$WORK/started" && break
  sleep 0.1
done
PORT=$(sed -n 's|.*:\([0-9]*\)$|\1|p' "$WORK/started")
[[ -n $PORT ]] || { echo "vaultd did not start" >&2; exit 1; }

rss() { awk '/^VmRSS/ {print $2}' "/proc/$VAULTD_PID/status"; }

# Runs the ordinary load while sampling the service's memory; prints "p50 p99 rps n fail peakKB".
measure() {
  local peak=0 r
  "$LOAD" load "$PORT" "$WORK/cert.pem" "$SECONDS_EACH" "$CLIENTS" "$WORK/tokens" >"$WORK/result" &
  local lp=$!
  while kill -0 "$lp" 2>/dev/null; do
    r=$(rss); ((r > peak)) && peak=$r
    sleep 0.5
  done
  wait "$lp"
  echo "$(cat "$WORK/result") $peak"
}

# Sign the 50 clients in once (their sessions are reused, as the application keeps its token).
"$LOAD" load "$PORT" "$WORK/cert.pem" 2 "$CLIENTS" "$WORK/tokens" >/dev/null
BASE_RSS=$(rss)
printf "%-22s %9s %9s %10s %8s %7s %14s\n" "scenario" "p50 ms" "p99 ms" "req/s" "requests" "errors" "vaultd RSS MB"
read -r p50 p99 rps n fail peak < <(measure)
BASE_P99=$p99
printf "%-22s %9s %9s %10s %8s %7s %14s\n" "alone" "$p50" "$p99" "$rps" "$n" "$fail" "$((peak / 1024))"

MAX_GROWTH=0
for attack in idle slowbody signin noread; do
  "$LOAD" attack "$attack" "$PORT" $((SECONDS_EACH + 8)) 2>/dev/null &
  AP=$!
  PIDS+=("$AP")
  sleep 3
  read -r p50 p99 rps n fail peak < <(measure)
  wait "$AP" 2>/dev/null || true
  growth=$(((peak - BASE_RSS) / 1024))
  ((growth > MAX_GROWTH)) && MAX_GROWTH=$growth
  ratio=$(awk -v a="$p99" -v b="$BASE_P99" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
  printf "%-22s %9s %9s %10s %8s %7s %14s   p99 x%s\n" "under $attack" "$p50" "$p99" "$rps" "$n" "$fail" "$((peak / 1024))" "$ratio"
  sleep 2
done
echo "vaultd RSS before the load: $((BASE_RSS / 1024)) MB; largest growth during an attack: $MAX_GROWTH MB (target < 100)"
