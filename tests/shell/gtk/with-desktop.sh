#!/bin/sh
# Runs a command on a private X display with a private D-Bus session, the
# two things a desktop gives a tray icon.
set -eu
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" dbus-run-session -- "$@"
