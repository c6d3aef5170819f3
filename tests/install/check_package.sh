#!/usr/bin/env bash
# Builds the Debian package of the build folder with CPack and checks it
# without installing it: its name and version, that it depends on the Qt 6
# and liblo runtime packages (and on no -dev package), that it holds the
# program, its data, the menu entry, the metainfo and the theme icon under
# /usr, that those validate, and that apt can resolve its dependencies here.
#
# Usage: check_package.sh <build dir> <project version> <application id>
set -euo pipefail

build_dir=$1
version=$2
app_id=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one .deb, found: ${debs[*]}"
fi
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "corvane_${version}_${arch}.deb" ] || fail "package file is $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = corvane ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"

depends=$(field Depends)
echo "Depends: $depends"
# The package names, one a line, without versions and alternatives split.
names=$(sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends")
for runtime in libqt6core6 libqt6gui6 libqt6widgets6 liblo7 libstdc++6; do
  grep -qxF "$runtime" <<<"$names" || fail "Depends lacks $runtime"
done
if grep -q -- '-dev$' <<<"$names"; then
  fail "Depends names a development package"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/corvane usr/share/corvane/icon.png usr/share/corvane/logo.png \
         "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
         "usr/share/icons/hicolor/256x256/apps/$app_id.png"; do
  [ -f "$root/$f" ] || fail "package lacks /$f"
done
out=$(desktop-file-validate "$root/usr/share/applications/$app_id.desktop" 2>&1) ||
  fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate-tree --no-net "$root/usr" || fail "appstreamcli validate-tree"

# A simulated install resolves every dependency against this system's
# packages, as apt would on the show machine; it changes nothing.
if ! apt-get install --simulate "$deb" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log" >&2
  fail "apt cannot resolve the package's dependencies"
fi
grep -q "^Inst corvane " "$work/apt.log" || { cat "$work/apt.log" >&2; fail "apt would not install corvane"; }
echo "$(basename "$deb"): fields, dependencies and contents check out"
