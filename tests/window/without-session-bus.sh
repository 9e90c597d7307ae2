#!/usr/bin/env bash
# without-session-bus.sh ZELKEEPROM: the window on an X display of its own, in a session without a
# D-Bus session bus, opens (asking its key store for the stored password at start), and no bus
# daemon is started on that display for it (one would outlive the window).
set -euo pipefail
program=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 20 s for a command to succeed.
wait_for() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "gave up waiting for: $*" >&2
  return 1
}

Xvfb -displayfd 3 -screen 0 800x480x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
wait_for test -s "$work/display"
display=":$(cat "$work/display")"

# A stored password in the protected form, so the window asks its key store at start.
mkdir -p "$work/folder"
printf '[Eeprom]\nPassword=enc1:AAAA\n' >"$work/folder/ZelkEeprom.ini"
(cd "$work/folder" && exec env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u ZELK_KEYSTORE \
  DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" "$program" 2>"$work/stderr") &
pids+=($!)
window=$!
wait_for env DISPLAY="$display" xdotool search --onlyvisible --name '^ZELK EEPROM Programmer' >/dev/null \
  || { cat "$work/stderr" >&2; exit 1; }
kill -0 "$window"

# The processes that run on this display: a bus daemon or its launcher among them is the window's.
launched=()
for dir in /proc/[0-9]*; do
  { tr '\0' '\n' <"$dir/environ"; } 2>/dev/null | grep -qx "DISPLAY=$display" || continue
  case $(cat "$dir/comm" 2>/dev/null) in dbus-launch | dbus-daemon) launched+=("${dir#/proc/}") ;; esac
done
if [ ${#launched[@]} -gt 0 ]; then
  ps -o pid,args -p "$(IFS=,; echo "${launched[*]}")" >&2 || true
  kill "${launched[@]}" 2>/dev/null || true
  echo "a session bus was started for the window" >&2
  exit 1
fi
echo "the window opened without a session bus and started none"
