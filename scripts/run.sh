#!/usr/bin/env bash
# Installs what is missing, builds tavimo and starts it (headless when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" run
build=${TAVIMO_BUILD:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIMO_TESTS=OFF >/dev/null
cmake --build "$build" --target tavimo
exec "$build/src/shell/tavimo" "$@"
