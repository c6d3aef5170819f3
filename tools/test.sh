#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors) and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh --tests
# The Companion module's packages, as its lock file pins them.
npm ci --prefix integrations/companion --no-audit --no-fund --loglevel=error
build=build/asan
# Line tables only (-g1): the sanitizers' reports still name every function,
# file and line, and the build takes a quarter less time than with -g.
configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=ON -DCORVANE_BUILD_TESTS=ON "$@"
}
configure -DCORVANE_PORTABLE_IO=OFF
cmake --build "$build"
count=$(ctest --test-dir "$build" -N | sed -n 's/^Total Tests: *//p')
if [ -z "$count" ] || [ "$count" -eq 0 ]; then
  echo "No tests were built." >&2
  exit 1
fi
companion_tests=$(ctest --test-dir "$build" -N -L '^companion$')
for test in companion_module companion_module_package; do
  if ! grep -q " $test\$" <<<"$companion_tests"; then
    echo "The Companion module's test $test is not registered (are Node.js and npm there?)." >&2
    exit 1
  fi
done
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" "$@"

# The receiver's portable system calls (what macOS and other systems run),
# forced on Linux: the receiver, window and reliability tests again, with
# only their programs built. The same tree is reconfigured, so only what the
# option changes (the OSC library's system calls) is compiled again; the next
# run configures it back.
portable=$build
configure -DCORVANE_PORTABLE_IO=ON
mapfile -t portable_tests < <(
  ctest --test-dir "$portable" -N -L '^(osc|reliability)$' | sed -n 's/^ *Test *#[0-9]*: *//p'
  printf '%s\n' test_osc_window test_cue_inputs)
if [ ${#portable_tests[@]} -lt 8 ]; then
  echo "The portable build lists too few tests: ${portable_tests[*]}" >&2
  exit 1
fi
cmake --build "$portable" --target "${portable_tests[@]}"
ctest --test-dir "$portable" --output-on-failure --timeout 600 -j "$(nproc)" \
  -R "^($(IFS='|'; echo "${portable_tests[*]}"))\$"

tools/fuzz.sh
