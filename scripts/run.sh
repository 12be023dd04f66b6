#!/usr/bin/env bash
# Installs what is missing, builds tavimo and starts it (headless when there is no display), then
# says where it listens and how to stop it. Arguments go to tavimo unchanged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" run
build=${TAVIMO_BUILD:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIMO_TESTS=OFF >/dev/null
cmake --build "$build" --target tavimo
binary=$build/src/shell/tavimo

if pgrep -u "$(id -u)" -x tavimo >/dev/null; then
  echo "tavimo already runs for this user (pid $(pgrep -u "$(id -u)" -x tavimo | head -1)); stop it with: pkill -u \"\$USER\" -x tavimo"
  exit 0
fi

# SANE's test backend gives solid black pages by default, which looks like a fault. When it is all
# SANE finds, its colour pattern is used instead (a configuration of our own in the build folder).
if [ -z "${SANE_CONFIG_DIR:-}" ]; then
  devices=$(timeout 30 scanimage -L 2>/dev/null | grep -o "device \`[^']*'" || true)
  if [ -n "$devices" ] && ! grep -qv "device \`test:" <<<"$devices"; then
    sample=$build/sane-sample
    mkdir -p "$sample"
    echo test > "$sample/dll.conf"
    printf 'geometry_max 300.0\nbr_x 210.0\nbr_y 297.0\ntest-picture "Color pattern"\n' > "$sample/test.conf"
    export SANE_CONFIG_DIR=$sample
    echo "Only SANE's test scanners were found: they scan a colour pattern (settings in $sample)."
  fi
fi

"$binary" "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' INT TERM
# Waits for the listeners (up to 15 s), then tells where they are.
ports=""
for _ in $(seq 1 30); do
  kill -0 "$pid" 2>/dev/null || break
  ports=$(ss -Hltnp 2>/dev/null | grep "pid=$pid," | awk '{print $4}' | sed 's/.*://' | sort -n | tr '\n' ' ' || true)
  [ -n "$ports" ] && break
  sleep 0.5
done
if kill -0 "$pid" 2>/dev/null; then
  echo "tavimo runs (pid $pid) on 127.0.0.1, ports: ${ports:-none yet}"
  echo "  WebSocket commands on the ports 1001-5001 of that list, documents (/pdf, /tiff) on 1034-4134"
  echo "  log: ${XDG_STATE_HOME:-$HOME/.local/state}/tavimo/tavimo.log"
  echo "  stop: Ctrl+C here, the tray menu's 退出, or pkill -u \"\$USER\" -x tavimo"
fi
wait "$pid"
