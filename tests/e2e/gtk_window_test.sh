#!/bin/bash
# Under Xvfb the GTK backend opens the main window frameless at the size
# fitted to a 1024x768 screen (1024x576), and what it shows is not blank.
# usage: gtk_window_test.sh LAUNCHER DEVSTACK [SCREENSHOT]
set -euo pipefail
launcher=$1
devstack=$2
shot=${3:-}
. "$(dirname "$0")/gtk_session.sh"

start_launcher WEBKIT_DISABLE_COMPOSITING_MODE=1
if ! wait_for 60 shown; then cat "$dir/launcher.out" >&2; exit 1; fi

wait_for 20 find_main_window
echo "main window: $window"
size=$(echo "$window" | grep -o '[0-9]*x[0-9]*+' | head -n1 | tr -d '+')
[ "$size" = "1024x576" ] || { echo "main window is $size, want 1024x576" >&2; exit 1; }

hints=$(DISPLAY=$display xprop -id "$window_id" _MOTIF_WM_HINTS)
echo "$hints"
# flags 0x2 (decorations given) and decorations 0: no system frame.
echo "$hints" | grep -q '= 0x2, 0x0, 0x0' || { echo "main window is not frameless" >&2; exit 1; }

expect_main_window_drawn
[ -n "$shot" ] && cp "$dir/shot.png" "$shot"

stop_launcher
echo "gtk window test passed"
