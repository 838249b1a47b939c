#!/bin/bash
# The renderer the GTK windows draw with, under Xvfb: a first window that
# draws nothing in time (the wait cut to 1 ms) makes the next start draw one
# level further from WebKit's default, and that start's main window is not
# blank; a window that has not drawn in time after its first show draws
# with a new view; the installation setting forces WebKit's default
# renderer back.
# usage: gtk_renderer_test.sh LAUNCHER DEVSTACK [SCREENSHOT]
set -euo pipefail
launcher=$1
devstack=$2
shot=${3:-}
. "$(dirname "$0")/gtk_session.sh"
memory="$data/renderer"
logged() { grep -qF "$1" "$log" 2>/dev/null; }
expect_logged() {
  if ! wait_for 60 logged "$1"; then
    echo "not logged: $1" >&2
    cat "$log" "$dir/launcher.out" >&2 || true
    exit 1
  fi
}

# 1. No first paint can come within 1 ms. Xvfb has no GPU render node, so the
# views already draw through shared memory: the next level is taken.
start_launcher ORVANTA_FIRST_PAINT_TIMEOUT_MS=1
expect_logged "[shell] web views draw through shared memory: no GPU render node to open"
expect_logged "[shell] the first window drew nothing within 1 ms through shared memory"
expect_logged "[shell] the next start draws through shared memory without compositing"
# No window can draw within 1 ms of its first show either: each gets a new
# view once, and the main window's new view draws.
expect_logged "[shell] the window mainwindow drew nothing within 1 ms of its first show: its page is loaded again in a new view"
wait_for 60 shown
expect_main_window_drawn
stop_launcher || true
[ "$(cat "$memory")" = "fallback-without-compositing" ] || { echo "remembered: $(cat "$memory")" >&2; exit 1; }

# 2. The next start draws that way, and its windows show their pages.
start_launcher ORVANTA_FIRST_PAINT_TIMEOUT_MS=3000
expect_logged "[shell] web views draw through shared memory without compositing: an earlier first window drew nothing even through shared memory"
wait_for 60 shown
expect_main_window_drawn
if [ -n "$shot" ]; then mkdir -p "$(dirname "$shot")"; cp "$dir/shot.png" "$shot"; fi
sleep 3
if logged "[shell] the first window drew nothing"; then echo "a window that drew was taken for blank" >&2; cat "$log" >&2; exit 1; fi
stop_launcher || true

# 3. The installation setting forces WebKit's default renderer over what was learnt.
start_launcher ORVANTA_RENDERER=dmabuf
expect_logged "[shell] web views draw through WebKit's default renderer: the installation setting renderer=dmabuf"
wait_for 60 shown
expect_main_window_drawn
stop_launcher || true
echo "gtk renderer test passed"
