#!/usr/bin/env bash
# The thread-safety check on a tiny counter: the correct twin passes, and each
# way the broken one handles its mutex is reported with its file and line and
# fails the check.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../../scripts/check-thread-safety"
build=${1:?usage: thread_safety_test.sh BUILD_DIR}

"$check" --build-dir "$build" "$here/fixture/correct.cpp" >/dev/null 2>&1 ||
  { echo "FAIL: the correct fixture was refused"; "$check" --build-dir "$build" "$here/fixture/correct.cpp"; exit 1; }

if out=$("$check" --build-dir "$build" "$here/fixture/broken.cpp" 2>/dev/null); then
  echo "FAIL: the broken fixture passed"; exit 1
fi
report=$(printf '%s\n' "$out" | sed -n 's|^.*/fixture/\(broken\.cpp:[0-9]*\):[0-9]*: error: \(.*\) \[-Werror,-Wthread-safety.*|\1: \2|p')
expected="broken.cpp:4: writing variable 'total_' requires holding mutex 'mu_' exclusively
broken.cpp:9: reading variable 'total_' requires holding mutex 'mu_'
broken.cpp:15: calling function 'Wait' requires holding mutex 'mu_' exclusively
broken.cpp:23: reading variable 'total_' requires holding mutex 'mu_'
broken.cpp:29: calling function 'addLocked' requires holding mutex 'mu_' exclusively
broken.cpp:31: cannot call function 'Add' while mutex 'mu_' is held"
if [ "$report" != "$expected" ]; then
  printf 'FAIL: unexpected report:\n%s\n--- expected:\n%s\n--- clang said:\n%s\n' "$report" "$expected" "$out"
  exit 1
fi
echo "thread-safety check: correct fixture passes, $(printf '%s\n' "$report" | wc -l) broken uses reported"
