#!/usr/bin/env bash
# Runs a command on a private X desktop: Xvfb with a window manager, maybe a
# compositing manager, and a D-Bus session, with its own XDG folders (and
# home, for the window managers that write there) so tests never touch the
# user's settings.
#   VELLUMIN_SCREEN=WxHxD   the screen (default 1920x1080x24)
#   VELLUMIN_WM=openbox|xfwm4|i3|fluxbox|none          (default openbox)
#   VELLUMIN_COMPOSITOR=none|xcompmgr-n|xcompmgr-c|picom-sample|picom-cf|xfwm4
#     (default none; 1 is xcompmgr-n). picom-sample is picom with the sample
#     configuration it ships (shadows, fading, inactive windows translucent);
#     picom-cf is `picom -c -f` (shadows and fading, nothing else); xfwm4 is
#     that window manager's own compositor, and implies VELLUMIN_WM=xfwm4.
# Each is waited for until it really runs; the command sees them in
# VELLUMIN_WM and VELLUMIN_COMPOSITOR, spelled as above.
set -uo pipefail
work=$(mktemp -d /tmp/vellumin-desktop.XXXXXX)
pids=()
cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  [[ -n "${dbus_pid:-}" ]] && kill "$dbus_pid" 2>/dev/null
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "with_desktop: $*" >&2
  for log in "$work"/*.log; do [[ -s "$log" ]] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
  exit 1
}

compositor="${VELLUMIN_COMPOSITOR:-none}"
[[ "$compositor" == 1 ]] && compositor=xcompmgr-n
[[ -z "$compositor" || "$compositor" == 0 ]] && compositor=none
wm="${VELLUMIN_WM:-openbox}"
[[ "$compositor" == xfwm4 ]] && wm=xfwm4
case "$compositor" in none | xcompmgr-n | xcompmgr-c | picom-sample | picom-cf | xfwm4) ;;
  *) fail "unknown VELLUMIN_COMPOSITOR=$compositor" ;; esac
case "$wm" in openbox | xfwm4 | i3 | fluxbox | none) ;; *) fail "unknown VELLUMIN_WM=$wm" ;; esac
export VELLUMIN_WM="$wm" VELLUMIN_COMPOSITOR="$compositor"

# Xvfb takes the first free display number, and here it keeps no lock file:
# two desktops starting at once took the same one, and one server ended.
# Desktops start one at a time, each until its server answers.
exec {start_lock}>"/tmp/vellumin-desktop-start.lock"
flock "$start_lock"
for attempt in 1 2 3; do
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 "${VELLUMIN_SCREEN:-1920x1080x24}" -nolisten tcp -ac +extension RANDR \
    3>"$work/display" 2>>"$work/xvfb.log" {start_lock}>&- &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.05; done
  export DISPLAY=":$(cat "$work/display")"
  [[ -s "$work/display" ]] && xprop -root >/dev/null 2>&1 && kill -0 "$xvfb_pid" 2>/dev/null && break
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
done
flock -u "$start_lock"
exec {start_lock}>&-
[[ -n "$xvfb_pid" ]] || fail "Xvfb did not start"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR" "$work/home"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
if command -v dbus-daemon >/dev/null; then
  eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
    read -r address; read -r pid; echo "export DBUS_SESSION_BUS_ADDRESS='$address'; dbus_pid=$pid"; })"
fi

# Whether the X selection $1 has an owner.
owned() {
  python3 - "$1" <<'EOF'
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, sys.argv[1].encode(), 0)) else 1)
EOF
}

wait_until() {
  local what="$1" pid; shift
  for _ in $(seq 200); do
    "$@" && return 0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null || fail "$what: a desktop program ended at start"; done
    sleep 0.05
  done
  fail "$what did not come up"
}

# A window manager is up once it frames a window: its check window comes
# before it manages anything, and a probe mapped before then stays unframed.
wm_frames() {
  local probe framed attempt
  for attempt in 1 2 3 4 5; do
    xmessage -title with-desktop-probe probe 2>>"$work/probe.log" &
    probe=$!
    framed=1
    for _ in $(seq 40); do
      if xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 'window id # 0x'; then framed=0; break; fi
      sleep 0.05
    done
    kill "$probe" 2>/dev/null
    wait "$probe" 2>/dev/null
    ((framed == 0)) && break
  done
  # Gone from the list again: nothing of the probe is left to fade out later.
  for _ in $(seq 100); do xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 'window id # 0x' || break; sleep 0.05; done
  return $framed
}

start() {
  local name="$1"; shift
  "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
}

case "$wm" in
  openbox) start openbox openbox --sm-disable ;;
  xfwm4)
    mode=off
    [[ "$compositor" == xfwm4 ]] && mode=on
    start xfwm4 env HOME="$work/home" xfwm4 --compositor="$mode" --sm-client-disable
    ;;
  i3)
    cat >"$work/i3.config" <<'EOF'
font pango:monospace 8
focus_follows_mouse no
EOF
    start i3 env HOME="$work/home" i3 -c "$work/i3.config"
    ;;
  fluxbox) start fluxbox env HOME="$work/home" fluxbox ;;
esac
if [[ "$wm" != none ]]; then
  wait_until "$wm" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window'
  command -v xmessage >/dev/null && { wm_frames || fail "$wm framed no window"; }
fi

case "$compositor" in
  xcompmgr-n) start xcompmgr xcompmgr -n ;;
  xcompmgr-c) start xcompmgr xcompmgr -c ;;
  picom-sample)
    # As shipped, but for its vsync, which no backend offers on Xvfb (the
    # manager would refuse to start).
    sed 's/^vsync = true;/vsync = false;/' /usr/share/doc/picom/examples/picom.sample.conf >"$work/picom.conf"
    start picom picom --config "$work/picom.conf"
    ;;
  picom-cf) start picom picom --backend xrender --config /dev/null -c -f ;;
esac
if [[ "$compositor" != none ]]; then
  wait_until "the compositing manager $compositor" owned "_NET_WM_CM_S$(( 0 ))"
  # The manager's process must still run: it may own the selection a moment before it gives up.
  sleep 0.2
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null || fail "a desktop program ended at start"; done
fi
"$@"
rc=$?
exit $rc
