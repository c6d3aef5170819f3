#!/usr/bin/env bash
# Takes docs/operating.md's screenshots of a built corvane under Xvfb, in a home of
# its own (no real state file is read or written):
#   docs/main-window-stopped.png   the main window as it starts
#   docs/main-window-running.png   the stopwatch running, a few log rows
#   docs/preferences.png           the preferences dialog
# The rows come from OSC datagrams sent to the program's receive port; the
# dialog opens with a click on PREFERENCES.
#
# Usage: tools/screenshots.sh [program]   (default: build/release/corvane)
# Environment: CORVANE_SCREENSHOT_PORT (default 53001), the receive port;
# CORVANE_SCREENSHOT_WEB_PORT (default 53080), the web view's port.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/release/corvane}")
port=${CORVANE_SCREENSHOT_PORT:-53001}
out=docs

# Xvfb comes with tools/deps.sh; the grabbing and clicking tools only here.
extras=(imagemagick xdotool x11-utils)
missing=()
for p in xvfb xauth "${extras[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME/Hollinfold/Corvane" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The saved window is a little taller than a new one, so the log shows its rows.
printf '{"osc_port": %d, "window": {"x": 0, "y": 0, "width": 760, "height": 860}}' "$port" \
  >"$XDG_DATA_HOME/Hollinfold/Corvane/state.json"
# The web view on (its address and QR code in the dialog) and one feedback target.
mkdir -p "$XDG_CONFIG_HOME/Hollinfold/Corvane"
printf '[web_view]\nenabled=true\nport=%d\nall_interfaces=false\n\n[osc_feedback]\nenabled=true\ntargets=127.0.0.1:9000\n' \
  "${CORVANE_SCREENSHOT_WEB_PORT:-53080}" >"$XDG_CONFIG_HOME/Hollinfold/Corvane/settings.ini"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.2; done
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

"$program" >"$work/program.log" 2>&1 &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --name '^Corvane$' | head -n 1)

# One OSC 1.0 message: the address and each string NUL-terminated and padded
# to a multiple of 4 bytes, the type tags likewise, int32 big-endian.
osc_string() {
  local s=$1 pad
  pad=$((4 - ${#s} % 4))
  printf '%s' "$s"
  head -c "$pad" /dev/zero
}
osc_int() {
  local b
  for b in 24 16 8 0; do printf '%b' "\\0$(printf '%03o' $(($1 >> b & 255)))"; done
}
osc_send() {
  local address=$1 tags=$2
  shift 2
  {
    osc_string "$address"
    osc_string ",$tags"
    local i
    for ((i = 0; i < ${#tags}; i++)); do
      case ${tags:i:1} in
        i) osc_int "$1" ;;
        s) osc_string "$1" ;;
      esac
      shift
    done
  } >"$work/datagram"
  # One write, so one datagram.
  cat "$work/datagram" >"/dev/udp/127.0.0.1/$port"
}

shoot() {
  sleep 1.2 # let the 50 ms display refresh and the status line catch up
  import -window "$1" "$out/$2"
  echo "wrote $out/$2"
}

sleep 2
shoot "$window" main-window-stopped.png

osc_send /start ""
sleep 3
osc_send /mark is 7 "Intro"
sleep 2
osc_send /mark s "Scene change"
sleep 2
osc_send /mark ""
sleep 1
shoot "$window" main-window-running.png

# PREFERENCES sits in the control strip, at the bottom left of the window.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" 162 $((HEIGHT - 80)) click 1
dialog=$(xdotool search --sync --onlyvisible --name '^Corvane Preferences$' | head -n 1)
shoot "$dialog" preferences.png
