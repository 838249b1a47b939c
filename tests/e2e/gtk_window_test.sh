#!/bin/bash
# Under Xvfb the GTK backend opens the main window frameless at the size
# fitted to a 1024x768 screen (1024x576), and what it shows is not blank.
# usage: gtk_window_test.sh LAUNCHER DEVSTACK [SCREENSHOT]
set -euo pipefail
launcher=$1
devstack=$2
shot=${3:-}
dir=$(mktemp -d /tmp/orvanta-gtk-test-XXXXXX)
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
env -i PATH="$PATH" HOME="$dir" DISPLAY="$display" XDG_RUNTIME_DIR="$dir/run" \
  XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data" TMPDIR="$dir" \
  ORVANTA_SHELL=gtk ORVANTA_NO_INSTALL_PROMPT=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  $(cat "$dir/env") "$launcher" >"$dir/launcher.out" 2>&1 &
launcher_pid=$!
pids+=($launcher_pid)

log="$dir/config/Orvanta Industries/Orvanta Launcher/logs/out.log"
shown() { grep -q "handling main window initialized event" "$log" 2>/dev/null; }
if ! wait_for 60 shown; then cat "$dir/launcher.out" >&2; exit 1; fi

# Windows come and go while the update window closes: ask until the tree reads.
find_main() {
  window=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep '"Orvanta Launcher"' | head -n1)
  [ -n "$window" ]
}
wait_for 20 find_main
echo "main window: $window"
id=$(echo "$window" | awk '{print $1}')
size=$(echo "$window" | grep -o '[0-9]*x[0-9]*+' | head -n1 | tr -d '+')
[ "$size" = "1024x576" ] || { echo "main window is $size, want 1024x576" >&2; exit 1; }

hints=$(DISPLAY=$display xprop -id "$id" _MOTIF_WM_HINTS)
echo "$hints"
# flags 0x2 (decorations given) and decorations 0: no system frame.
echo "$hints" | grep -q '= 0x2, 0x0, 0x0' || { echo "main window is not frameless" >&2; exit 1; }

# The page needs a moment to paint after the first show.
colours=0
for _ in $(seq 1 50); do
  DISPLAY=$display import -window "$id" "$dir/shot.png"
  colours=$(/usr/bin/convert "$dir/shot.png" -format '%k' info:)
  [ "$colours" -gt 50 ] && break
  sleep 0.2
done
[ -n "$shot" ] && cp "$dir/shot.png" "$shot"
echo "distinct colours in the screenshot: $colours"
[ "$colours" -gt 50 ] || { echo "the main window looks blank" >&2; exit 1; }

kill -TERM "$launcher_pid"
wait "$launcher_pid"
echo "gtk window test passed"
