#!/usr/bin/env bash
# Takes docs/web-view.md's pictures of the web view again: the running program with
# a show in its second act, its full view and its timer page in a headless
# Chromium at a phone's size and a TV's:
#   docs/web-view-tv.png, docs/web-view-phone.png, docs/web-timer-tv.png,
#   docs/web-timer-phone.png, docs/web-log-tv.png,
# and the interval, a message and the curtain's call:
#   docs/web-interval-{normal,warning,danger,overtime}.png,
#   docs/web-message-phone.png, docs/web-curtain-call.png
# and the full view at every screen size with a message (docs/web-screens-*.png)
# and the countdown alone (docs/web-countdown-alone-tv.png), and the plan's
# line and clock badge and the plan page (docs/web-plan-line-tv.png,
# docs/web-plan-phone.png, docs/web-plan-tv.png)
# Builds the web_screenshots program in the given build folder (default
# build/asan, configured as tools/test.sh does when it does not exist).
#
# Usage: tools/web_screenshots.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
tools/deps.sh --tests
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=ON -DCORVANE_BUILD_TESTS=ON
fi
cmake --build "$build" --target web_screenshots
QT_QPA_PLATFORM=offscreen "$build/tests/web_screenshots" docs
