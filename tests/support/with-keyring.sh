#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked GNOME Keyring in a temporary home,
# so that tests of the Secret Service never touch the user's own keyring. Without the tools the
# command runs as it is, and a test that needs the keyring skips itself.
set -eu
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  exec "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
status=0
# An empty unlock password creates no login keyring; a throwaway one does.
dbus-run-session -- sh -c 'printf zelk-test | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
exec "$@"' keyring-session "$@" || status=$?
exit "$status"
