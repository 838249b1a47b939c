#!/bin/bash
# Start-up time from process start to the main window's first show under
# Xvfb (GTK backend, devstack with no update published), over RUNS runs, and
# the idle CPU of the launcher with its WebKit helper processes while the
# main window stays open. The launcher's own start-up trace ("[startup]"
# lines of its log, counted from its start) gives the median of each step,
# the update window's and the main window's first paint among them.
# usage: bench/shell/startup_idle.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
launcher=$build/src/app/orvanta-launcher
devstack=$build/tools/devstack/orvanta-devstack
dir=$(mktemp -d /tmp/orvanta-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

"$devstack" --data "$dir/devstack" --no-seed --launcher "$launcher" --env-file "$dir/env" >/dev/null &
pids+=($!)
until [ -s "$dir/env" ]; do sleep 0.1; done
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
pids+=($!)
until [ -s "$dir/display" ]; do sleep 0.1; done
display=":$(head -n1 "$dir/display")"

ticks() {  # user+system clock ticks of a process and its children
  local total=0 p
  for p in "$1" $(pgrep -P "$1" || true); do
    [ -r "/proc/$p/stat" ] || continue
    total=$((total + $(sed 's/.*) //' "/proc/$p/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}

# Run time in ns and times scheduled of every thread of a process and its
# children, one line per thread. Exact, where clock ticks charge a 0.1 ms
# wake-up a whole 10 ms tick or nothing.
runtime() {
  local p t
  for p in "$1" $(pgrep -P "$1" || true); do
    for t in /proc/"$p"/task/*; do
      [ -r "$t/schedstat" ] && echo "$p/${t##*/} $(cat "$t/schedstat")"
    done
  done
}
# What the threads in the second list did since the first; a thread that
# ended in between drops out, one that started counts whole.
runtime_delta() {
  awk 'NR == FNR { ns[$1] = $2; runs[$1] = $4; next }
       { d += $2 - ns[$1]; r += $4 - runs[$1] }
       END { printf "%.3f %% of one core, %d wake-ups", 100 * d / 1e9 / 30, r }' "$1" "$2"
}

times=()
for run in $(seq 1 "$runs"); do
  home="$dir/home$run"
  mkdir -p "$home/run" && chmod 700 "$home/run"
  log="$home/config/Orvanta Industries/Orvanta Launcher/logs/out.log"
  start=$(date +%s%N)
  env -i PATH="$PATH" HOME="$home" DISPLAY="$display" XDG_RUNTIME_DIR="$home/run" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" TMPDIR="$home" ORVANTA_SHELL=gtk ORVANTA_NO_INSTALL_PROMPT=1 \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent $(cat "$dir/env") "$launcher" >/dev/null 2>&1 &
  pid=$!
  until grep -q "handling main window initialized event" "$log" 2>/dev/null; do sleep 0.005; done
  shown=$(date +%s%N)
  times+=($(((shown - start) / 1000000)))
  # The main window's first frame follows its show; a page that never
  # reports it leaves its step out rather than holding the bench.
  for _ in $(seq 1 200); do
    grep -q "first paint of mainwindow" "$log" && break
    sleep 0.05
  done
  sed -n 's/.*\[startup\] \([0-9]*\) ms: \(.*\)$/\1\t\2/p' "$log" >>"$dir/trace"
  sed -n 's/.*\[startup\] page of \(.*\): \([0-9]*\) ms from.*/\2\tof which the page of \1, from its navigation to its first paint/p' "$log" >>"$dir/trace"
  if [ "$run" -eq "$runs" ]; then
    sleep 3
    hz=$(getconf CLK_TCK)
    before=$(ticks "$pid")
    runtime "$pid" >"$dir/run-before"
    # 30 s: a clock tick is 10 ms, and 0.1 % of a core over 10 s is one tick.
    sleep 30
    after=$(ticks "$pid")
    runtime "$pid" >"$dir/run-after"
    echo "idle CPU over 30 s with the main window open: $(awk -v t=$((after - before)) -v hz="$hz" 'BEGIN{printf "%.2f", 100*t/hz/30}') % of one core in clock ticks"
    echo "  by the scheduler's run time: $(runtime_delta "$dir/run-before" "$dir/run-after")"
  fi
  kill -TERM "$pid"
  wait "$pid" || true
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "start-up to first show (ms), $runs runs: $(echo $sorted)"
echo "median: $(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p") ms"
echo "start-up trace, median ms from the launcher's start ($runs runs):"
awk -F'\t' '
  !($2 in n) { order[++steps] = $2 }
  { v[$2, ++n[$2]] = $1 }
  END {
    for (i = 1; i <= steps; i++) {
      s = order[i]; c = n[s]
      for (a = 1; a <= c; a++) for (b = a + 1; b <= c; b++) if (v[s, b] < v[s, a]) { t = v[s, a]; v[s, a] = v[s, b]; v[s, b] = t }
      med[s] = v[s, int((c + 1) / 2)]
      printf "  %6d  %s (%d of the runs)\n", med[s], s, c
    }
    if (("update check answered" in med) && ("first paint of mainwindow" in med))
      printf "main window first paint after the update check answered: %d ms\n", med["first paint of mainwindow"] - med["update check answered"]
  }' "$dir/trace"
