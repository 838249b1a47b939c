#!/usr/bin/env bash
# The format check on two small files: one as .clang-format writes it passes,
# one that is not fails and is named.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root="$here/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/.clang-format" "$work/"
printf '#include <string>\n\nint Twice(int x) { return 2 * x; }\n' > "$work/tidy.cpp"
printf '#include <string>\nint   Twice( int x ){\nreturn 2*x;}\n' > "$work/untidy.cpp"
"$root/scripts/check-format" "$work/tidy.cpp" || { echo "FAIL: a formatted file was refused"; exit 1; }
if out=$("$root/scripts/check-format" "$work/tidy.cpp" "$work/untidy.cpp" 2>/dev/null); then
  echo "FAIL: an unformatted file passed"; exit 1
fi
[ "$out" = "$work/untidy.cpp" ] || { printf 'FAIL: reported %s\n' "$out"; exit 1; }
echo "format check: the formatted file passes, the other is named"
