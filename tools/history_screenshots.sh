#!/usr/bin/env bash
# Takes docs/history.md's pictures of the show history again: the history window,
# the first page of a show report (pdftoppm) and the web view's history page
# in a headless Chromium:
#   docs/history-window.png, docs/show-report.png, docs/web-history.png
# Builds the history_screenshots program in the given build folder (default
# build/asan, configured as tools/test.sh does when it does not exist).
#
# Usage: tools/history_screenshots.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
tools/deps.sh --tests
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=ON -DCORVANE_BUILD_TESTS=ON
fi
cmake --build "$build" --target history_screenshots
QT_QPA_PLATFORM=offscreen "$build/tests/history_screenshots" docs
