#!/usr/bin/env bash
# Takes docs/tracking.md's pictures of a tracking backup again under the offscreen
# platform: docs/tracking-backup.png and docs/tracking-countdown.png. Builds
# the tracking_screenshots program in the given build folder (default
# build/asan, configured as tools/test.sh does when it does not exist).
#
# Usage: tools/tracking_screenshots.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
tools/deps.sh --tests
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=ON -DCORVANE_BUILD_TESTS=ON
fi
cmake --build "$build" --target tracking_screenshots
QT_QPA_PLATFORM=offscreen "$build/tests/tracking_screenshots" docs
