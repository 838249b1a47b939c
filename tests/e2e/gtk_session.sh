# Sourced by the GTK window tests: a devstack without content, a 1024x768
# Xvfb screen, and launchers started on it with a home of their own. All of
# it ends with the sourcing script. Needs `launcher` and `devstack` set.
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

data="$dir/config/Orvanta Industries/Orvanta Launcher"
log="$data/logs/out.log"
launcher_pid=

start_launcher() {  # start_launcher VAR=VALUE...: a launcher of its own, with a fresh log
  rm -rf "$data/logs"
  env -i PATH="$PATH" HOME="$dir" DISPLAY="$display" XDG_RUNTIME_DIR="$dir/run" \
    XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_DATA_HOME="$dir/data" TMPDIR="$dir" \
    ORVANTA_SHELL=gtk ORVANTA_NO_INSTALL_PROMPT=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    $(cat "$dir/env") "$@" "$launcher" >"$dir/launcher.out" 2>&1 &
  launcher_pid=$!
  pids+=($launcher_pid)
}
stop_launcher() {  # its exit status is the launcher's
  kill -TERM "$launcher_pid"
  wait "$launcher_pid"
}
shown() { grep -q "handling main window initialized event" "$log" 2>/dev/null; }

# Windows come and go while the update window closes, and a window is
# listed before it is mapped: ask until the tree has a mapped main window.
# Sets `window` (its line of the tree) and `window_id`.
find_main_window() {
  local line id
  window= window_id=
  while read -r line; do
    id=$(echo "$line" | awk '{print $1}')
    if DISPLAY=$display xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      window=$line window_id=$id
      return 0
    fi
  done < <(DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep '"Orvanta Launcher"')
  return 1
}

# The main window's picture in "$dir/shot.png", taken until it shows more
# than a blank page would (the page needs a moment to paint after the first
# show, and longer on a machine busy with other tests); fails when it never
# does, with what the launcher logged. Sets `colours`.
expect_main_window_drawn() {
  colours=0
  local start=$SECONDS end=$((SECONDS + 45))
  wait_for 20 find_main_window
  until [ "$SECONDS" -ge "$end" ]; do
    # Asked again each time: the window seen first may have gone since.
    find_main_window || true
    rm -f "$dir/shot.png"
    [ -n "$window_id" ] && DISPLAY=$display import -window "$window_id" "$dir/shot.png" 2>/dev/null || true
    colours=$(/usr/bin/convert "$dir/shot.png" -format '%k' info: 2>/dev/null || echo 0)
    [ "$colours" -gt 50 ] && break
    sleep 0.2
  done
  echo "distinct colours in the main window: $colours (after $((SECONDS - start)) s)"
  if [ "$colours" -le 50 ]; then
    echo "the main window looks blank" >&2
    DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -i orvanta >&2 || true
    tail -n 40 "$log" "$dir/launcher.out" >&2 || true
    exit 1
  fi
}
