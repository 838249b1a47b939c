#!/usr/bin/env bash
# A dropped Result or Status does not compile with the build's warnings as
# errors; one handled, passed on or let go with (void) does.
# Usage: dropped_result_test.sh <c++ compiler> <source root>
set -euo pipefail
cxx=$1
src=$2/src
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compile() { "$cxx" -std=c++23 -fsyntax-only -Wall -Werror -I "$src" "$1" 2>"$work/out"; }

cat >"$work/kept.cpp" <<'CPP'
#include "base/error.h"
orv::Result<int> Count() { return 3; }
orv::Status Save() { return orv::Fail("disk full"); }
orv::Status PassOn() {
  if (auto s = Save(); !s) return s;
  auto n = Count();
  (void)Save();  // the caller has nothing to do about it
  return n ? orv::Status{} : orv::Fail(n.error());
}
CPP
compile "$work/kept.cpp" || { cat "$work/out"; echo "FAIL: results that were used did not compile"; exit 1; }

for dropped in 'Save();' 'Count();'; do
  sed "s|(void)Save();.*|$dropped|" "$work/kept.cpp" >"$work/dropped.cpp"
  if compile "$work/dropped.cpp"; then
    echo "FAIL: a dropped result compiled: $dropped"; exit 1
  fi
  grep -Eq "ignoring return(ed)? value" "$work/out" || { cat "$work/out"; echo "FAIL: not refused for the dropped result"; exit 1; }
done
echo "dropped results are refused, used ones compile"
