#!/bin/sh
# Runs a command on a private D-Bus session bus of its own, so that its
# notification service is the test's and no desktop's.
set -eu
exec dbus-run-session -- "$@"
