#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, builds tavimo (Release) and runs cpack.
# Prints the package's path as the last line.
#   bash scripts/package.sh            -> build-package/tavimo_<version>_<arch>.deb
#   TAVIMO_PACKAGE_BUILD=<folder> bash scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" package
build=${TAVIMO_PACKAGE_BUILD:-$root/build-package}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIMO_TESTS=OFF >/dev/null
cmake --build "$build" --target tavimo -j "${TAVIMO_JOBS:-$(nproc)}"
rm -f "$build"/tavimo_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tavimo_*.deb
