#!/bin/sh
# Runs a test on a private D-Bus session bus that nothing can be activated on,
# with a throw-away home, so that it never touches the user's own session.
#   dbus_session.sh [--keyring] test-program [arguments...]
# --keyring also starts an unlocked GNOME Keyring secret service on that bus.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
keyring=no
if [ "${1:-}" = "--keyring" ]; then
    keyring=yes
    shift
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-platform-test.XXXXXX")
cleanup() {
    # The keyring daemon was started inside the session and ends with it; its
    # files may still be in use for a moment.
    rm -rf "$scratch" 2>/dev/null || { sleep 1; rm -rf "$scratch"; }
}
trap cleanup EXIT INT TERM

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
    GNOME_DESKTOP_SESSION_ID DBUS_SESSION_BUS_ADDRESS

status=0
if [ "$keyring" = yes ]; then
    dbus-run-session --config-file="$here/session-bus.conf" -- sh -c \
        'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
        sh "$@" || status=$?
else
    dbus-run-session --config-file="$here/session-bus.conf" -- "$@" || status=$?
fi
exit $status
