#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the result as a
# desktop sees it: the menu entry, the metainfo and the theme icon validate
# and name each other, and the installed program, started once offscreen,
# opens its icon and logo from the prefix's share/corvane (not from the build
# folder beside which the built program has its own copies).
#
# Usage: check_install.sh <build dir> <project version> <application id>
set -euo pipefail

build_dir=$1
version=$2
app_id=$3

work=$(mktemp -d)
program_pid=
cleanup() {
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The program resolves its own folder through symbolic links, so compare
# against the canonical prefix.
prefix=$(realpath "$work")/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }

desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
theme_icon=$prefix/share/icons/hicolor/256x256/apps/$app_id.png
for f in "$prefix/share/corvane/icon.png" "$prefix/share/corvane/logo.png" \
         "$desktop" "$metainfo" "$theme_icon"; do
  [ -f "$f" ] || fail "not installed: ${f#"$prefix"/}"
done
[ -x "$prefix/bin/corvane" ] || fail "not installed: bin/corvane"

# desktop-file-validate exits 0 on warnings and hints, so any output fails.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
entry_value() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry_value Exec)" = corvane ] || fail "Exec is not the installed program"
[ "$(entry_value Icon)" = "$app_id" ] || fail "Icon does not name the theme icon $app_id"
[ "$(entry_value Name)" = Corvane ] || fail "Name is not Corvane"

# validate checks the file; validate-tree also that its desktop entry exists.
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli validate-tree"
latest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
[ "$latest" = "$version" ] || fail "newest metainfo release is $latest, the project is $version"

# Start the installed program in a home of its own. A state file moves its
# OSC receiver off the default port, which a running show may be using.
home=$work/home
mkdir -p "$home/data/Hollinfold/Corvane" "$home/cache" "$home/config" "$home/runtime"
chmod 700 "$home/runtime"
printf '{"osc_port": %d}' $((40000 + RANDOM % 20000)) >"$home/data/Hollinfold/Corvane/state.json"
trace=$work/openat.log
# The shell writes its own pid, which exec hands on to the program.
# shellcheck disable=SC2016
HOME=$home/home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime QT_QPA_PLATFORM=offscreen \
  strace -f -qq -e trace=openat -o "$trace" \
  sh -c 'echo $$ >"$1"; exec "$2"' sh "$work/pid" "$prefix/bin/corvane" \
  >"$work/program.log" 2>&1 &
strace_pid=$!

opened() {
  grep -q "openat(AT_FDCWD, \"$prefix/share/corvane/$1\", O_RDONLY[A-Z_|]*) = [0-9]" "$trace"
}
# The logo is read while the window is built; wait for it, for at most two
# minutes (a sanitizer build under strace starts slowly).
for _ in $(seq 1 240); do
  if [ -f "$trace" ] && opened icon.png && opened logo.png; then
    break
  fi
  kill -0 "$strace_pid" 2>/dev/null || break
  sleep 0.5
done
program_pid=$(cat "$work/pid" 2>/dev/null || true)
if ! kill -0 "$strace_pid" 2>/dev/null; then
  cat "$work/program.log" >&2
  fail "the installed program ended on its own"
fi
opened icon.png || fail "the installed program did not open $prefix/share/corvane/icon.png"
opened logo.png || fail "the installed program did not open $prefix/share/corvane/logo.png"

kill "$program_pid"
wait "$strace_pid" 2>/dev/null || true
program_pid=
echo "installed into $prefix: files validate, the program found its icon and logo"
