#!/usr/bin/env bash
# Renews docs/window.png (the scanning window with a few scanned pages) and docs/rotate.png (the
# custom rotation dialog with its preview), on a virtual X display.
#   bash scripts/screenshot.sh [tavimo binary]   (default: build/src/shell/tavimo, built if missing;
#                                                 the dialog's drawer is built beside it)
#   LANG=en_US.UTF-8 bash scripts/screenshot.sh  the window in English
# Starts the service on the fixed ports: no other tavimo may run meanwhile.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" docs
binary=${1:-$root/build/src/shell/tavimo}
if [ ! -x "$binary" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" --target tavimo
fi
out=${TAVIMO_SCREENSHOT_OUT:-$root/docs/window.png}
dialog_out=${TAVIMO_DIALOG_SCREENSHOT_OUT:-$(dirname "$out")/rotate.png}
build_dir=${binary%/src/shell/tavimo}
dialog_shot=$build_dir/tests/gui/tavimo_dialog_shot
if [ ! -x "$dialog_shot" ]; then
  cmake -S "$root" -B "$build_dir" -DTAVIMO_TESTS=ON >/dev/null
  cmake --build "$build_dir" --target tavimo_dialog_shot
fi

work=$(mktemp -d /tmp/tavimo-shot.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The display is the window's size: without a window manager the window fills it.
display=:${TAVIMO_DISPLAY:-77}
Xvfb "$display" -screen 0 1096x611x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

mkdir -p "$work/config" "$work/run" "$work/cache"
chmod 700 "$work/run"
cat > "$work/scanners.json" <<'JSON'
{"devices": [{"name": "Office feeder", "feeder": true, "duplex": true, "feederSheets": 3, "pageSizeMm": [210, 297]},
             {"name": "Flatbed"}]}
JSON
env DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$work" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/cache" TAVIMO_VIRTUAL_SCANNER="$work/scanners.json" \
    "$binary" &
pids+=($!)

# Show the window and scan three sheets through the feeder, as a web page would.
/usr/bin/python3 - <<'PY'
import asyncio, json, time, websockets
async def go():
    for _ in range(100):
        try:
            ws = await websockets.connect("ws://127.0.0.1:2001", max_size=None, ping_interval=None)
            break
        except OSError:
            await asyncio.sleep(0.1)
    await ws.send(json.dumps({"cmd_type": "startScan", "config": {
        "showUI": True, "showDialog": False, "deviceIndex": 0, "colorMode": "RGB", "dpi_x": 100,
        "dpi_y": 100, "autoFeedEnable": True, "autoFeed": True, "dupxMode": False}}))
    while json.loads(await asyncio.wait_for(ws.recv(), 60)).get("cmd_type") != "scanComplete":
        pass
    await ws.close()
asyncio.run(go())
PY
sleep 1.5   # the thumbnails and the viewer paint
DISPLAY="$display" xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$work/window.png"
mkdir -p "$(dirname "$out")"
mv "$work/window.png" "$out"
echo "$out"

# The custom rotation dialog, 15 degrees clockwise, drawn by the frame's own handler on the same
# display (the same fonts and style as the window).
env DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$work" XDG_RUNTIME_DIR="$work/run" \
    XDG_CACHE_HOME="$work/cache" "$dialog_shot" "$work/rotate.png" 15 >/dev/null
mv "$work/rotate.png" "$dialog_out"
echo "$dialog_out"
