#!/usr/bin/env bash
# The layering check on a tiny tree: clean as it is, and each kind of broken
# include (upward, into a folder a tool may not use, into tests/) is reported
# with its file and line and fails the check.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../../scripts/check-layering"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp -r "$here/fixture" "$work/tree"
"$check" --root "$work/tree" || { echo "FAIL: the clean fixture was refused"; exit 1; }

mkdir -p "$work/tree/tests/util"
printf '#pragma once\n' > "$work/tree/tests/util/fake.h"
printf '#include "high/high.h"\n' >> "$work/tree/src/low/low.h"
printf '#include "high/high.h"\n' >> "$work/tree/tools/tool/main.cpp"
printf '\n#include "util/fake.h"\n' >> "$work/tree/src/high/high.cpp"
if out=$("$check" --root "$work/tree" 2>/dev/null); then
  echo "FAIL: broken includes passed"; exit 1
fi
expected="src/high/high.cpp:4: includes util/fake.h of tests/, which src/high/ may not include
src/low/low.h:5: includes high/high.h of src/high/, which src/low/ may not include
tools/tool/main.cpp:3: includes high/high.h of src/high/, which tools/ may not include"
if [ "$out" != "$expected" ]; then
  printf 'FAIL: unexpected report:\n%s\n--- expected:\n%s\n' "$out" "$expected"; exit 1
fi
echo "layering check: clean tree passes, three broken includes reported"
