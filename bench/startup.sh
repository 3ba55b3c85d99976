#!/usr/bin/env bash
# Start-up of TARVIK_2FA beside a bare Qt window of the same size, in a desktop session as a
# person has one: an X display (Xvfb), a session bus, an unlocked secret store (GNOME
# Keyring) and the accessibility bus, with no screen reader. Two paths: nothing stored (the
# set-up form) and an account key stored (the sign-in screen), no service running. For each:
# the time from process start to the first painted frame of the window and to the first
# painted frame of that screen (each program writes the moment it paints; the time to its
# exit is shown beside it), and the peak resident memory; medians of RUNS, interleaved with
# the bare window so that both see the same machine. Beside them, as a second reference, the
# same window with one line of text and one https request after its first frame: the least
# that any start of the application does (bench/text_window.cpp).
# The shipped TARVIK_2FA holds no benchmark code: the hook that writes the moment of its
# first frame and quits (bench/startup_probe.cpp, built as BUILD_DIR/bench/libstartup_probe.so)
# is preloaded into it, and, for a fair comparison, into the reference windows as well (where
# it stays idle, as they note their frame themselves).
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]
# STARTUP_MAX_TIME_RATIO and STARTUP_MAX_MEMORY_RATIO, when set, make it fail above them.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} == --inside ]]; then
  shift
  BUILD=$1 RUNS=$2
  # The desktop's services, started before any measured process as a session has them.
  printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  KEYRING=$!
  /usr/libexec/at-spi-bus-launcher >/dev/null 2>&1 &
  A11Y=$!
  trap 'kill $KEYRING $A11Y 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true' && break
    sleep 0.1
  done

  # One run of the command: "to_frame to_exit peak_kib", seconds from just before the start
  # to its first painted frame (which the program, or the probe in it, writes to
  # TARVIK_FIRST_FRAME_FILE) and to its end, and its peak resident memory. A run that paints
  # nothing stops the benchmark. The probe is preloaded through env, into the measured
  # program alone: in /usr/bin/time it would load Qt before the start.
  measure() {
    local out=$WORK/time.txt frame=$WORK/frame.txt start end
    rm -f "$frame"
    start=$(date +%s%N)
    TARVIK_FIRST_FRAME_FILE=$frame /usr/bin/time -f "%M" -o "$out" \
      env LD_PRELOAD="$PRELOAD" "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    if [[ ! -s $frame ]]; then
      echo "no first frame from $*" >&2
      return 1
    fi
    awk -v s="$start" -v f="$(cat "$frame")" -v e="$end" -v m="$(tail -1 "$out")" \
      'BEGIN { printf "%.4f %.4f %d\n", (f - s) / 1e9, (e - s) / 1e9, m }'
  }
  median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

  PRELOAD=$PROBE${LD_PRELOAD:+ $LD_PRELOAD}
  CONFIG=$XDG_CONFIG_HOME/tarvik
  # An https address, as every real service has (plain http is for loopback tests only), on
  # a loopback port where nothing answers: a start that set up TLS before its first frame
  # pays for it here as it would at home.
  SERVICE=https://127.0.0.1:9
  app() { # $1: what to wait for (1: the first frame; else the object name of a screen's part)
    TARVIK_EXIT_AFTER_FIRST_FRAME=$1 measure "$BUILD/host/TARVIK_2FA" --service-url "$SERVICE"
  }
  rows=(floor text setup-frame setup-form signin-frame signin-screen)
  for name in "${rows[@]}"; do : >"$WORK/$name.t"; : >"$WORK/$name.x"; : >"$WORK/$name.m"; done
  record() { read -r t x m; echo "$t" >>"$WORK/$1.t"; echo "$x" >>"$WORK/$1.x"; echo "$m" >>"$WORK/$1.m"; }
  # A returning person's settings, as the application itself leaves them after a set-up.
  rm -rf "$CONFIG"
  LD_PRELOAD=$PRELOAD TARVIK_EXIT_AFTER_FIRST_FRAME=1 "$BUILD/host/TARVIK_2FA" \
    --service-url "$SERVICE" --account-key bench-account --email bench@example.org \
    >/dev/null 2>&1 || true
  cp -r "$CONFIG" "$WORK/returning"
  returning() { rm -rf "$CONFIG" && cp -r "$WORK/returning" "$CONFIG"; }
  for ((i = 0; i < RUNS; i++)); do
    measure "$BUILD/bench/bare_window" | record floor
    measure "$BUILD/bench/text_window" | record text
    rm -rf "$CONFIG"
    app 1 | record setup-frame
    rm -rf "$CONFIG"
    app setupCard | record setup-form
    returning
    app 1 | record signin-frame
    returning
    app signInCard | record signin-screen
  done
  declare -A T X M
  for name in "${rows[@]}"; do
    T[$name]=$(median <"$WORK/$name.t")
    X[$name]=$(median <"$WORK/$name.x")
    M[$name]=$(median <"$WORK/$name.m")
  done
  printf '%-34s %10s %8s %13s %8s %11s\n' "" "to frame" "ratio" "peak memory" "ratio" "to exit"
  for name in "${rows[@]}"; do
    case $name in
    floor) label="bare window (the floor)" ;;
    text) label="it with text and https (reference)" ;;
    setup-frame) label="nothing stored: first frame" ;;
    setup-form) label="nothing stored: set-up form" ;;
    signin-frame) label="account key stored: first frame" ;;
    signin-screen) label="account key stored: sign-in" ;;
    esac
    awk -v l="$label" -v t="${T[$name]}" -v f="${T[floor]}" -v m="${M[$name]}" -v fm="${M[floor]}" \
      -v x="${X[$name]}" \
      'BEGIN { printf "%-34s %8.3f s %7.2fx %9d KiB %7.2fx %9.3f s\n", l, t, t / f, m, m / fm, x }'
  done
  echo "targets: 1.25x the time, 1.40x the memory (medians of $RUNS runs)"
  # As a test: generous bounds that a start doing far more than it should exceeds.
  if [[ -n ${STARTUP_MAX_TIME_RATIO:-} || -n ${STARTUP_MAX_MEMORY_RATIO:-} ]]; then
    for name in "${rows[@]:2}"; do
      awk -v n="$name" -v t="${T[$name]}" -v f="${T[floor]}" -v m="${M[$name]}" -v fm="${M[floor]}" \
        -v mt="${STARTUP_MAX_TIME_RATIO:-1e9}" -v mm="${STARTUP_MAX_MEMORY_RATIO:-1e9}" \
        'BEGIN { if (t / f > mt || m / fm > mm) {
                   printf "%s: %.2fx the time, %.2fx the memory: over the bounds %sx and %sx\n", n, t / f, m / fm, mt, mm
                   exit 1 } }' || exit 1
    done
  fi
  exit 0
fi

BUILD=${1:-build}
RUNS=${2:-10}
cmake --build "$BUILD" --target TARVIK_2FA bare_window text_window startup_probe >/dev/null
# The loader needs a path it can open from any directory.
PROBE=$(realpath "$BUILD/bench/libstartup_probe.so")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# A private home, so that the user's own session, keyring or settings play no part.
export WORK PROBE HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data
export XDG_CACHE_HOME=$WORK/cache XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
unset QT_ACCESSIBILITY QT_LINUX_ACCESSIBILITY_ALWAYS_ON
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" --inside "$BUILD" "$RUNS"
