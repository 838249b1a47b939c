#!/bin/bash
# Runs a command on a private session bus with an unlocked gnome-keyring of
# its own (in a temporary folder), so that launchers started with the session
# bus keep their sign-in in a real credential store. The keyring and the bus
# end with the command.
# usage: with_keyring.sh COMMAND [ARGS...]
set -euo pipefail
dir=$(mktemp -d /tmp/orvanta-keyring-XXXXXX)
# The daemon leaves when its bus ends, but may still be writing its files
# for a moment after the command is done: try again until the folder goes,
# and never let the clean-up change the command's result.
cleanup() {
  for _ in $(seq 1 20); do
    rm -rf "$dir" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "with_keyring: could not remove $dir" >&2
}
trap cleanup EXIT
# The keyring's password is a single line end: an empty one leaves the
# "login" collection missing.
XDG_DATA_HOME="$dir" dbus-run-session -- sh -c \
  'echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@"
