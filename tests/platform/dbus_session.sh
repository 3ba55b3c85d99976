#!/bin/sh
# Runs a test on a private D-Bus session bus that nothing can be activated on,
# with a throw-away home, so that it never touches the user's own session.
#   dbus_session.sh [--keyring] test-program [arguments...]
# --keyring also starts an unlocked GNOME Keyring secret service on that bus.
set -eu

here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--inside-with-keyring" ]; then
    # Second stage, on the private bus: the daemon runs in the foreground as our
    # child, so that it can be stopped for certain when the test ends.
    shift
    printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >/dev/null 2>&1 &
    daemon=$!
    trap 'kill $daemon 2>/dev/null || true' EXIT INT TERM
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 $daemon 2>/dev/null; then
            echo "dbus_session.sh: the keyring daemon did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
    status=0
    "$@" || status=$?
    kill $daemon 2>/dev/null || true
    wait $daemon 2>/dev/null || true
    exit $status
fi

keyring=no
if [ "${1:-}" = "--keyring" ]; then
    keyring=yes
    shift
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-platform-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' INT TERM

mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export TARVIK_TEST_SCRATCH="$scratch"
# No display: a keyring prompt must fail, not wait for someone to answer it.
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION \
    KDE_SESSION_VERSION GNOME_DESKTOP_SESSION_ID DBUS_SESSION_BUS_ADDRESS

status=0
if [ "$keyring" = yes ]; then
    dbus-run-session --config-file="$here/session-bus.conf" -- \
        "$here/dbus_session.sh" --inside-with-keyring "$@" || status=$?
else
    dbus-run-session --config-file="$here/session-bus.conf" -- "$@" || status=$?
fi
exit $status
