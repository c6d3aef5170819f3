#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time. A run starts
# by executing every kept input of fuzz/corpus/<target>/ (the seeds and the
# input of every fault found so far), then fuzzes from there; new inputs go
# to build/fuzz/work/<target>/, never into the repository. A fault stops the
# script with a non-zero status and leaves its input beside that folder.
#
#   tools/fuzz.sh                      # every target, 60 s each
#   CORVANE_FUZZ_SECONDS=1800 tools/fuzz.sh osc_datagram
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${CORVANE_FUZZ_SECONDS:-60}
build=${CORVANE_FUZZ_BUILD:-build/fuzz}
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(state_document osc_datagram address_rules)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in "${targets[@]}"; do
  work="$build/work/$target"
  rm -rf "$work" && mkdir -p "$work"
  dictionary=()
  [ -f "fuzz/$target.dict" ] && dictionary=(-dict="fuzz/$target.dict")
  echo "== fuzz_$target: ${seconds} s from fuzz/corpus/$target"
  "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$build/work/$target-" "${dictionary[@]}" \
    "$work" "fuzz/corpus/$target"
done
