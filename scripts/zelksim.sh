# Sourced by scripts: start and stop the virtual device.
#   start_zelksim BINARY WORKDIR [OPTIONS...]  sets ZELKSIM_PID and ZELKSIM_PORT
#   stop_zelksim                               SIGTERM, then waits (it writes --stats/--dump at exit)

start_zelksim() {
  local binary=$1 work=$2
  shift 2
  # The last device's port line must not pass for this one's before the new one truncates it.
  rm -f "$work/zelksim.out"
  "$binary" "$@" > "$work/zelksim.out" 2> "$work/zelksim.err" &
  ZELKSIM_PID=$!
  for _ in $(seq 100); do
    [ -s "$work/zelksim.out" ] && break
    kill -0 "$ZELKSIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  ZELKSIM_PORT=$(head -n 1 "$work/zelksim.out" 2>/dev/null || true)
  if [ -z "$ZELKSIM_PORT" ]; then
    echo "the virtual device did not start:" >&2
    cat "$work/zelksim.err" >&2
    return 1
  fi
}

stop_zelksim() {
  if [ -n "${ZELKSIM_PID:-}" ] && kill -0 "$ZELKSIM_PID" 2>/dev/null; then
    kill -TERM "$ZELKSIM_PID"
    wait "$ZELKSIM_PID" 2>/dev/null || true
  fi
  ZELKSIM_PID=""
}
