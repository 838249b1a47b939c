#!/bin/sh
# build.sh OUTDIR: installs the front-end's packages when package-lock.json
# changed, type-checks the pages against the generated bindings and builds
# them into OUTDIR. Several build folders may run it at once.
set -eu
cd "$(dirname "$0")"
out=$1
exec 9>.build.lock
flock 9
want=$(sha256sum package-lock.json | cut -d' ' -f1)
have=$(cat node_modules/.orv-lock-hash 2>/dev/null || true)
if [ "$want" != "$have" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > node_modules/.orv-lock-hash
fi
node_modules/.bin/tsc -p .
node_modules/.bin/vite build --logLevel warn --outDir "$out" --emptyOutDir
