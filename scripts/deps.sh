#!/usr/bin/env bash
# Installs every Debian package the build, the service and the tests need.
# Usage: scripts/deps.sh [run|package|test|docs]
#   package: also what building the Debian package needs; test: that and the peers and checkers
#   used by the tests; docs: what scripts/screenshot.sh needs
set -euo pipefail
what=${1:-run}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

build_pkgs=(build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-svg-dev qt6-wayland qt6-pdf-dev
  libgl-dev libboost-dev nlohmann-json3-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev
  libsane-dev libsane1 sane-utils libcurl4-openssl-dev libqpdf-dev qt6-translations-l10n libzstd-dev
  libleptonica-dev libtesseract-dev tesseract-ocr-chi-sim tesseract-ocr-eng tesseract-ocr-osd
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools)
package_pkgs=(dpkg-dev file libcap2-bin)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  qpdf poppler-utils libtiff-tools libjpeg-turbo-progs python3-websockets python3-pyftpdlib
  openssl xvfb xauth chromium fonts-wqy-zenhei fonts-dejavu-core sane-airscan openbox x11-utils lintian desktop-file-utils iproute2 procps)

docs_pkgs=(xvfb xauth x11-apps netpbm python3-websockets fonts-wqy-zenhei)

pkgs=("${build_pkgs[@]}")
if [ "$what" = docs ]; then
  pkgs+=("${docs_pkgs[@]}")
fi
if [ "$what" = package ] || [ "$what" = test ]; then
  pkgs+=("${package_pkgs[@]}")
fi
if [ "$what" = test ]; then
  pkgs+=("${test_pkgs[@]}")
  # the browser tests drive chromium from node; a machine that already has node and npm keeps them
  command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
