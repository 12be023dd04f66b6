#!/usr/bin/env bash
# The Debian package, built, inspected, installed, run as a normal user, removed and purged.
# Needs root (dpkg -i) and the fixed ports free: no other tavimo may run.
#   bash tests/package/test_package.sh [package.deb]   (without one: scripts/package.sh builds it)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

deb=${1:-}
if [ -z "$deb" ]; then
  step "building the package"
  deb=$(bash "$root/scripts/package.sh" | tail -n 1)
fi
[ -f "$deb" ] || fail "no package at '$deb'"
version=$(sed -n 's/^project(tavimo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

work=$(mktemp -d /tmp/tavimo-package-test.XXXXXX)
service_pid=""   # runuser
tavimo_pid=""    # the service it started
cleanup() {
  if [ -n "$tavimo_pid" ]; then kill "$tavimo_pid" 2>/dev/null || true; fi
  if [ -n "$service_pid" ]; then wait "$service_pid" 2>/dev/null || true; fi
  if [ -n "${restore_port_start:-}" ]; then echo "$restore_port_start" > /proc/sys/net/ipv4/ip_unprivileged_port_start || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step "control data"
dpkg-deb -I "$deb" > "$work/info"
field() { sed -n "s/^ $1: //p" "$work/info"; }
[ "$(field Package)" = tavimo ] || fail "package name: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version: $(field Version), expected $version"
depends=$(field Depends)
# computed from the libraries by dpkg-shlibdeps, plus what is loaded at run time
for dep in libc6 libqt6core6 libqt6widgets6 libsane1 libjpeg62-turbo libtiff6 libcap2-bin qt6-qpa-plugins libqt6svg6; do
  echo ", $depends," | grep -Eq "[, ]$dep[ ,(]" || fail "Depends lacks $dep: $depends"
done
grep -Eq ' postinst( |$)' "$work/info" || fail "no postinst"
grep -Eq ' conffiles( |$)' "$work/info" || fail "no conffiles"

step "contents"
dpkg-deb -c "$deb" | awk '{print $1, $6}' > "$work/contents"
for f in ./usr/bin/tavimo ./usr/share/tavimo/tavimo.js ./usr/share/tavimo/demo.html ./usr/share/tavimo/demo.js \
         ./usr/share/tavimo/demo-texts.js \
         ./usr/share/applications/tavimo.desktop ./usr/share/icons/hicolor/scalable/apps/tavimo.svg \
         ./etc/xdg/autostart/tavimo.desktop ./usr/share/doc/tavimo/copyright ./usr/share/man/man1/tavimo.1.gz; do
  grep -q " $f\$" "$work/contents" || fail "$f missing from the package"
done
grep -q '^-rwxr-xr-x ./usr/bin/tavimo$' "$work/contents" || fail "/usr/bin/tavimo is not an executable 0755 file"
if grep -v ' \./\(usr\|etc\)/' "$work/contents" | grep -v ' \./$' | grep -q .; then
  fail "files outside /usr and /etc: $(grep -v ' \./\(usr\|etc\)/' "$work/contents")"
fi
mkdir "$work/x"
dpkg-deb -x "$deb" "$work/x"
cmp "$work/x/usr/share/tavimo/tavimo.js" "$root/web/tavimo.js" || fail "the client script differs from web/tavimo.js"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/x/usr/share/applications/tavimo.desktop" "$work/x/etc/xdg/autostart/tavimo.desktop"
fi
if command -v lintian >/dev/null; then
  step "lintian"
  lintian --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 || true
  cat "$work/lintian"
  if grep -q '^E: ' "$work/lintian"; then fail "lintian reports errors"; fi
fi

step "install"
export DEBIAN_FRONTEND=noninteractive
dpkg -i "$deb" || apt-get -f install -y -qq
apt-get -f install -y -qq
dpkg-query -W -f='${Status}\n' tavimo | grep -q 'install ok installed' || fail "not installed"
getcap /usr/bin/tavimo | grep -q 'cap_net_bind_service[=+]*ep' || fail "no capability: $(getcap /usr/bin/tavimo)"
[ "$(/usr/bin/tavimo --version)" = "tavimo $version" ] || fail "--version: $(/usr/bin/tavimo --version)"

# Ports below 1024 are the root's unless the kernel says otherwise (containers often lower the
# limit to 0): raise it to the desktop default for the run, so that port 1001 shows the capability.
limit_file=/proc/sys/net/ipv4/ip_unprivileged_port_start
if [ "$(cat $limit_file)" -le 1001 ]; then
  restore_port_start=$(cat $limit_file)
  echo 1024 > $limit_file || fail "cannot raise $limit_file for the test"
fi

# Starts a binary as nobody, headless, in a throw-away home; waits until it listens on port $2.
run_as_nobody() {
  local binary=$1 wait_port=$2 home
  home=$(mktemp -d "$work/home.XXXXXX")
  mkdir -p "$home/run" "$home/tmp"
  echo '{"devices": [{"name": "Package check"}]}' > "$home/scanners.json"
  chmod 700 "$home/run"
  chown -R nobody: "$home"
  chmod 755 "$work"
  runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" \
    LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen TAVIMO_VIRTUAL_SCANNER="$home/scanners.json" \
    "$binary" 2> "$home/stderr" &
  service_pid=$!
  for _ in $(seq 1 200); do
    [ -n "$tavimo_pid" ] || tavimo_pid=$(pgrep -P "$service_pid" || true)
    if ss -Htln "sport = :$wait_port" | grep -q 127.0.0.1 && ss -Htln "sport = :4134" | grep -q 127.0.0.1; then
      return 0
    fi
    kill -0 "$service_pid" 2>/dev/null || fail "$binary ended early: $(cat "$home/stderr")"
    sleep 0.1
  done
  fail "$binary does not listen on $wait_port"
}
stop_service() { kill "$tavimo_pid"; wait "$service_pid" || true; service_pid=""; tavimo_pid=""; }

step "the installed binary as nobody: port 1001"
run_as_nobody /usr/bin/tavimo 1001
owner=$(ps -o user= -p "$tavimo_pid" | tr -d ' ')
[ "$owner" = nobody ] || fail "the service runs as '$owner'"
ss -Htln | grep -q '127.0.0.1:1001 ' || fail "port 1001 not bound"
/usr/bin/python3 - <<'PY' || fail "no answer on port 1001"
import asyncio, websockets
async def go():
    async with websockets.connect("ws://127.0.0.1:1001", ping_interval=None) as ws:
        await ws.send('{"cmd_type":"getDevicesList"}')
        reply = await asyncio.wait_for(ws.recv(), 10)
        assert '"Package check"' in reply, reply
        print("answered:", reply.replace("\r\n", " "))
asyncio.run(go())
PY
stop_service

step "the same binary without the capability: no port 1001, the others serve"
cp /usr/bin/tavimo "$work/tavimo-plain"   # a copy carries no capability
chmod 755 "$work/tavimo-plain"
run_as_nobody "$work/tavimo-plain" 2001
if ss -Htln | grep -q '127.0.0.1:1001 '; then fail "port 1001 bound without the capability"; fi
stop_service

step "remove and purge"
dpkg -r tavimo
[ ! -e /usr/bin/tavimo ] || fail "/usr/bin/tavimo left after remove"
[ -e /etc/xdg/autostart/tavimo.desktop ] || fail "the conffile went with remove (it stays until purge)"
dpkg -P tavimo
for f in /usr/bin/tavimo /usr/share/tavimo /usr/share/applications/tavimo.desktop \
         /usr/share/icons/hicolor/scalable/apps/tavimo.svg /etc/xdg/autostart/tavimo.desktop /usr/share/doc/tavimo \
         /usr/share/man/man1/tavimo.1.gz; do
  [ ! -e "$f" ] || fail "$f left after purge"
done
if dpkg-query -W tavimo >/dev/null 2>&1 && dpkg-query -W -f='${Status}' tavimo | grep -qv 'not-installed'; then
  fail "dpkg still knows tavimo: $(dpkg-query -W -f='${Status}' tavimo)"
fi
echo "package test passed"
