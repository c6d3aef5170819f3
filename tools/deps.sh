#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Corvane
# need. With --tests also the browser the web view's tests drive and the
# PDF reader (pdftotext, pdftoppm) the show report's tests and pictures use,
# and Python for the check of the manual's links, and the time server
# (chrony) and clock shifter (faketime) the clock check's tests serve time
# with.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev liblo-dev nlohmann-json3-dev rapidjson-dev
  qt6-httpserver-dev qt6-websockets-dev libqrencode-dev
  libqt6sql6-sqlite sqlite3 libsqlite3-dev qt6-charts-dev libqt6opengl6-dev poppler-utils
  fonts-dejavu-core fonts-symbola zlib1g-dev tzdata
  clang libclang-rt-14-dev clang-format
  desktop-file-utils appstream xvfb xauth strace
  icnsutils
)
# Node.js and npm for the Companion module's tests: Debian's, unless a Node.js
# with its own npm is there already (a package of nodejs that holds npm
# conflicts with Debian's npm).
if [ "${1:-}" = "--tests" ]; then
  packages+=(chromium poppler-utils python3 chrony faketime)
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
