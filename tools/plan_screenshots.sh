#!/usr/bin/env bash
# Takes the pictures of the plan again: docs/plan-strip.png and
# docs/plan-window.png. Builds the plan_screenshots program in the given build
# folder (default build/asan, configured as tools/test.sh does when it does
# not exist).
#
# Usage: tools/plan_screenshots.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=ON -DCORVANE_BUILD_TESTS=ON
fi
cmake --build "$build" --target plan_screenshots
QT_QPA_PLATFORM=offscreen "$build/tests/plan_screenshots" docs
