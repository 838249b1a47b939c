#!/usr/bin/env bash
# The launcher carries none of the doubles that tests use: no fake clock, no
# credential store in memory, no recording front end.
#   no_test_doubles.sh LAUNCHER PROGRAM_WITH_DOUBLES
# The second program (a test binary) must be caught, so that a check which
# cannot see the doubles never passes.
set -euo pipefail
doubles='orv::(FakeClock|MemoryCredentialStore|RecordingFrontend)\b'
# The whole symbol list is read before matching: a reader that stops early
# would end nm with SIGPIPE, which pipefail reports as a failure.
found() {
  local symbols
  symbols=$(nm -C --defined-only "$1")
  grep -E "$doubles" <<<"$symbols" | head -5 || true
}
if [ -z "$(found "$2")" ]; then
  echo "FAIL: no double found in $2, which links them: the check is blind"; exit 1
fi
hits=$(found "$1")
if [ -n "$hits" ]; then
  printf 'FAIL: the launcher contains test doubles:\n%s\n' "$hits"; exit 1
fi
echo "no test doubles in $(basename "$1")"
