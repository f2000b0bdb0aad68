#!/usr/bin/env bash
# Runs a command on a private X desktop: Xvfb with openbox and a D-Bus session,
# with its own XDG folders so tests never touch the user's settings.
# VELLUMIN_SCREEN=WxHxD sets the screen (default 1920x1080x24).
set -uo pipefail
work=$(mktemp -d /tmp/vellumin-desktop.XXXXXX)
cleanup() {
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null
  [[ -n "${dbus_pid:-}" ]] && kill "$dbus_pid" 2>/dev/null
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${VELLUMIN_SCREEN:-1920x1080x24}" -nolisten tcp -ac +extension RANDR \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
if [[ ! -s "$work/display" ]]; then
  echo "with_desktop: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(cat "$work/display")"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
if command -v dbus-daemon >/dev/null; then
  eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | {
    read -r address; read -r pid; echo "export DBUS_SESSION_BUS_ADDRESS='$address'; dbus_pid=$pid"; })"
fi
if command -v openbox >/dev/null; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.05; done
  # The check window comes before openbox manages anything: wait until it frames a probe.
  if command -v xmessage >/dev/null; then
    xmessage -title with-desktop-probe probe 2>/dev/null &
    probe_pid=$!
    for _ in $(seq 100); do xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 'window id # 0x' && break; sleep 0.05; done
    kill "$probe_pid" 2>/dev/null
    wait "$probe_pid" 2>/dev/null
  fi
fi
"$@"
rc=$?
exit $rc
