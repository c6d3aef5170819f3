#!/usr/bin/env bash
# Installs what Corvane needs, builds it (release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF
cmake --build build/release
exec build/release/corvane "$@"
