#!/usr/bin/env bash
# Installs the Debian packages that a task needs, once: nothing is fetched when all are present.
#   scripts/deps.sh run    what building, packaging (cpack -G DEB) and running the program needs
#   scripts/deps.sh test   that, plus the test and benchmark tools, the desktop and the VM
set -euo pipefail

run_pkgs=(build-essential cmake pkg-config qt6-base-dev qt6-svg-dev libqt6svg6 libxcb1-dev
          qt6-wayland libasound2-dev libjack-jackd2-dev fonts-liberation2 xdg-utils dpkg-dev file)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev jackd2 valgrind
           pipewire pipewire-bin pipewire-jack a2jmidid
           xvfb xauth icewm trayer xdotool x11-utils imagemagick desktop-file-utils appstream
           dbus python3-dbus python3-gi weston
           lintian
           linux-image-amd64 qemu-system-x86 busybox-static cpio alsa-utils kmod
           librtmidi-dev midish
           clang libclang-rt-14-dev)

case "${1:-run}" in
  run) pkgs=("${run_pkgs[@]}") ;;
  test) pkgs=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=(env DEBIAN_FRONTEND=noninteractive)
[ "$(id -u)" -eq 0 ] || as_root=(sudo DEBIAN_FRONTEND=noninteractive)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
