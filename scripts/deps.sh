#!/usr/bin/env bash
# Installs the Debian packages that a task needs, once: nothing is fetched when all are present.
#   scripts/deps.sh run    what building, packaging (cpack -G DEB) and running the program needs
#   scripts/deps.sh test   that, plus the test and benchmark tools, the desktop and the VM
# The same lists serve Debian 12 and Debian 13: they name packages both releases have, and where
# a tool moved between packages, the release's archive says which one has it (see `moved`).
set -euo pipefail

run_pkgs=(build-essential cmake pkg-config qt6-base-dev qt6-svg-dev libqt6svg6 libxcb1-dev
          qt6-wayland libasound2-dev libjack-jackd2-dev fonts-liberation2 xdg-utils dpkg-dev file)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev jackd2 valgrind
           pipewire pipewire-bin pipewire-jack a2jmidid
           xvfb xauth icewm trayer xdotool x11-utils imagemagick desktop-file-utils appstream
           dbus python3-dbus python3-gi weston
           lintian systemd man-db
           linux-image-amd64 qemu-system-x86 busybox-static cpio alsa-utils kmod
           librtmidi-dev midish
           clang libclang-rt-dev
           debootstrap)
# Tools that one release ships in another package than the other: the package named first is
# taken where the archive has it. jack_lsp, jack_connect, jack_midiseq, jack_midi_dump and
# jack_midi_latency_test came with jackd2 and are in jack-example-tools from Debian 13 on.
moved=("jack-example-tools jackd2")

as_root=(env DEBIAN_FRONTEND=noninteractive)
[ "$(id -u)" -eq 0 ] || as_root=(sudo DEBIAN_FRONTEND=noninteractive)
updated=0
update() { [ "$updated" = 1 ] || "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=300 update -q; updated=1; }
known() { [ -n "$(apt-cache show --no-all-versions "$1" 2>/dev/null)" ]; }

case "${1:-run}" in
  run) pkgs=("${run_pkgs[@]}") ;;
  test)
    pkgs=("${run_pkgs[@]}" "${test_pkgs[@]}")
    # An archive that knows none of the names has no package lists yet (a new root).
    for names in "${moved[@]}"; do
      read -ra choice <<<"$names"
      known "${choice[-1]}" || update
      for p in "${choice[@]}"; do
        if known "$p"; then pkgs+=("$p"); break; fi
      done
    done
    ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
update
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
