#!/usr/bin/env bash
# Measures start-up of TARVIK_2FA against a bare Qt window of the same size: the time
# from process start to the first painted frame, and the peak resident memory.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-10}
cmake --build "$BUILD" --target TARVIK_2FA bare_window >/dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# A private home, so that a real session or settings file plays no part.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export TARVIK_EXIT_AFTER_FIRST_FRAME=1
# The usual start: a set-up machine (account key stored), no session, no service running.

measure() { # prints "seconds peak_kib" for one run of the command
  local out=$WORK/time.txt start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$out" "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }') $(cat "$out")"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

declare -A T M
for name in floor app; do
  : >"$WORK/$name.t"; : >"$WORK/$name.m"
done
for ((i = 0; i < RUNS; i++)); do
  # Interleaved, so that both see the same machine load.
  read -r t m < <(measure "$BUILD/bench/bare_window")
  echo "$t" >>"$WORK/floor.t"; echo "$m" >>"$WORK/floor.m"
  read -r t m < <(measure "$BUILD/host/TARVIK_2FA" --service-url http://127.0.0.1:9 \
    --account-key bench-account)
  echo "$t" >>"$WORK/app.t"; echo "$m" >>"$WORK/app.m"
done
for name in floor app; do
  T[$name]=$(median <"$WORK/$name.t")
  M[$name]=$(median <"$WORK/$name.m")
done
printf '%-12s %12s %14s\n' "" "first frame" "peak memory"
printf '%-12s %10.3f s %11d KiB\n' "bare window" "${T[floor]}" "${M[floor]}"
printf '%-12s %10.3f s %11d KiB\n' "TARVIK_2FA" "${T[app]}" "${M[app]}"
awk -v a="${T[app]}" -v f="${T[floor]}" -v am="${M[app]}" -v fm="${M[floor]}" \
  'BEGIN { printf "ratio        %10.2f x %12.2f x   (targets 1.30 and 1.50; median of '"$RUNS"' runs)\n", a/f, am/fm }'
