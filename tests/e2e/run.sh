#!/usr/bin/env bash
# Browser tests of the web client and demo page against the real service.
# Usage: TAVIMO_BIN=<build>/src/shell/tavimo tests/e2e/run.sh [test files...]
#        TAVIMO_SCREENSHOT=1 also writes docs/demo.png.
# The service binds fixed ports, so the files run one after another.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

if [ -z "${TAVIMO_BIN:-}" ]; then
  echo "run.sh: set TAVIMO_BIN to the tavimo binary (<build>/src/shell/tavimo)" >&2
  exit 2
fi
TAVIMO_BIN=$(cd "$(dirname "$TAVIMO_BIN")" && pwd)/$(basename "$TAVIMO_BIN")
export TAVIMO_BIN

if [ ! -f node_modules/playwright-core/package.json ]; then
  npm ci --no-audit --no-fund --prefer-offline
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  files=(unit/*.test.mjs ./*.e2e.test.mjs)
fi
exec node --test --test-concurrency=1 "${files[@]}"
