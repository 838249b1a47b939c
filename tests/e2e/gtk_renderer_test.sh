#!/bin/bash
# The renderer the GTK windows draw with, under Xvfb: a first window that
# draws nothing in time (the wait cut to 1 ms) makes the next start draw one
# level further from WebKit's default, and that start's main window is not
# blank; the installation setting forces WebKit's default renderer back.
# usage: gtk_renderer_test.sh LAUNCHER DEVSTACK [SCREENSHOT]
set -euo pipefail
launcher=$1
devstack=$2
shot=${3:-}
dir=$(mktemp -d /tmp/orvanta-renderer-test-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    if [ "$SECONDS" -ge "$end" ]; then echo "timed out: $*" >&2; return 1; fi
    sleep 0.2
  done
}

"$devstack" --data "$dir/devstack" --no-seed --launcher "$launcher" --env-file "$dir/env" >/dev/null &
pids+=($!)
wait_for 30 test -s "$dir/env"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
pids+=($!)
wait_for 30 test -s "$dir/display"
display=":$(head -n1 "$dir/display")"
mkdir -m 700 "$dir/run"

data="$dir/config/Orvanta Industries/Orvanta Launcher"
log="$data/logs/out.log"
memory="$data/renderer"
launcher_pid=
start() {  # start VAR=VALUE...: a launcher of its own, with a fresh log
  rm -rf "$data/logs"
  env -i PATH="$PATH" HOME="$dir" DISPLAY="$display" XDG_RUNTIME_DIR="$dir/run" \
    XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data" TMPDIR="$dir" \
    ORVANTA_SHELL=gtk ORVANTA_NO_INSTALL_PROMPT=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    $(cat "$dir/env") "$@" "$launcher" >"$dir/launcher.out" 2>&1 &
  launcher_pid=$!
  pids+=($launcher_pid)
}
stop() {
  kill -TERM "$launcher_pid"
  wait "$launcher_pid" || true
}
logged() { grep -qF "$1" "$log" 2>/dev/null; }
shown() { logged "handling main window initialized event"; }
expect_logged() {
  if ! wait_for 60 logged "$1"; then
    echo "not logged: $1" >&2
    cat "$log" "$dir/launcher.out" >&2 || true
    exit 1
  fi
}
# The main window's picture, until it shows more than a blank page would.
expect_drawn() {
  local window="" colours=0
  wait_for 20 sh -c "DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q '\"Orvanta Launcher\"'"
  window=$(DISPLAY=$display xwininfo -root -tree | grep '"Orvanta Launcher"' | head -n1 | awk '{print $1}')
  for _ in $(seq 1 50); do
    DISPLAY=$display import -window "$window" "$dir/shot.png" 2>/dev/null || true
    colours=$(/usr/bin/convert "$dir/shot.png" -format '%k' info: 2>/dev/null || echo 0)
    [ "$colours" -gt 50 ] && break
    sleep 0.2
  done
  echo "distinct colours in the main window: $colours"
  [ "$colours" -gt 50 ] || { echo "the main window looks blank" >&2; exit 1; }
}

# 1. No first paint can come within 1 ms. Xvfb has no GPU render node, so the
# views already draw through shared memory: the next level is taken.
start ORVANTA_FIRST_PAINT_TIMEOUT_MS=1
expect_logged "[shell] web views draw through shared memory: no GPU render node to open"
expect_logged "[shell] the first window drew nothing within 1 ms through shared memory"
expect_logged "[shell] the next start draws through shared memory without compositing"
stop
[ "$(cat "$memory")" = "fallback-without-compositing" ] || { echo "remembered: $(cat "$memory")" >&2; exit 1; }

# 2. The next start draws that way, and its windows show their pages.
start ORVANTA_FIRST_PAINT_TIMEOUT_MS=3000
expect_logged "[shell] web views draw through shared memory without compositing: an earlier first window drew nothing even through shared memory"
wait_for 60 shown
expect_drawn
if [ -n "$shot" ]; then mkdir -p "$(dirname "$shot")"; cp "$dir/shot.png" "$shot"; fi
sleep 3
if logged "[shell] the first window drew nothing"; then echo "a window that drew was taken for blank" >&2; cat "$log" >&2; exit 1; fi
stop

# 3. The installation setting forces WebKit's default renderer over what was learnt.
start ORVANTA_RENDERER=dmabuf
expect_logged "[shell] web views draw through WebKit's default renderer: the installation setting renderer=dmabuf"
wait_for 60 shown
expect_drawn
stop
echo "gtk renderer test passed"
