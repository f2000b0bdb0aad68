#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need,
# skipping the apt round trip when every package is already present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libasio-dev libspng-dev libdeflate-dev zlib1g-dev libbrotli-dev libpng-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libx11-dev libxrandr-dev libxext-dev libxi-dev libxdamage-dev
  nodejs
  ffmpeg fonts-dejavu-core fonts-symbola
)
if [[ "${1:-}" == "--test" || "${1:-}" == "--bench" ]]; then
  packages+=(xvfb xauth openbox xcompmgr xdotool xclip x11-utils x11-apps imagemagick pulseaudio
             xserver-xorg-video-dummy xserver-xorg-core dbus-x11 python3 libxtst-dev libxfixes-dev
             x11-xserver-utils pulseaudio-utils xterm tk)
  # The window managers, compositors and trays the end-to-end suites also run on.
  packages+=(picom xfwm4 i3-wm fluxbox trayer)
  # The StatusNotifier watcher the tray tests run (Debian's Python with GObject's bindings).
  packages+=(python3-gi)
fi
# What the benchmarks measure the program against.
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(scrot maim)
fi
# libFuzzer's runtime, for `./dev fuzz`; g++ builds the code.
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# npm comes with Node's own package on some machines, with Debian's npm on others.
if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq npm >/dev/null
fi
