#!/bin/sh
# Runs a command inside a private D-Bus session with a fresh, unlocked
# keyring daemon whose files live in a throw-away folder. Each run gets its
# own session, so test processes running side by side never share a keyring.
set -eu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-keyring-XXXXXX")
# The daemon leaves when its bus ends, but may still be writing its files
# for a moment after the command is done: try again until the folder goes,
# and never let the clean-up change the command's result.
cleanup() {
  for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    rm -rf "$tmp" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "with-keyring: could not remove $tmp" >&2
  return 0
}
trap cleanup EXIT INT TERM
mkdir -p "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
# The daemon unlocks its login collection with the empty password read from
# standard input (a bare newline; no input at all leaves no collection).
status=0
dbus-run-session -- sh -c '
  echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  exec "$@"' with-keyring "$@" || status=$?
exit "$status"
