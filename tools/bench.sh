#!/usr/bin/env bash
# Builds the benchmarks in Release (build/bench) and runs them all, printing
# one table. Every ratio is measured side by side with a bare baseline in the
# same run. Run one program alone with e.g. `tools/bench.sh bench_save`.
# CORVANE_PORTABLE_IO=ON builds them with the receiver's portable system
# calls (build/bench-portable), as macOS runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
portable_io=${CORVANE_PORTABLE_IO:-OFF}
build=build/bench
[ "$portable_io" = ON ] && build=build/bench-portable
programs=(bench_save bench_marker bench_flood_marker bench_drain bench_burst bench_startup bench_idle bench_read
  bench_feedback bench_web bench_web_page bench_history bench_history_window bench_tracking
  bench_clock)
[ $# -gt 0 ] && programs=("$@")

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCORVANE_BUILD_BENCH=ON -DCORVANE_BUILD_TESTS=OFF -DCORVANE_PORTABLE_IO="$portable_io" >/dev/null
cmake --build "$build" --target "${programs[@]}" bench_window_child bench_web_child corvane >/dev/null

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for program in "${programs[@]}"; do
  echo "running $program ..." >&2
  "$build/bench/$program" | tee -a "$rows" >/dev/null
done

echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(free -g | awk '/^Mem:/ {print $2}') GB RAM, $(uname -sr)," \
  "temporary folder on $(df -P "${TMPDIR:-/tmp}" | awk 'NR==2 {print $1}')" \
  "($(stat -f -c %T "${TMPDIR:-/tmp}"))"
echo "Receiver I/O: $([ "$portable_io" = ON ] && echo "portable (self-pipe, recvfrom)" || echo "Linux (eventfd, recvmmsg)")," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo
echo "| Benchmark | Case | Corvane | Bare baseline | Ratio | Target | Met |"
echo "|---|---|---|---|---|---|---|"
awk -F'\t' '$1 == "ROW" { printf "| %s | %s | %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6, $7, $8 }' "$rows"
