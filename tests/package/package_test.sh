#!/usr/bin/env bash
# The Debian package made from the build tree by `cpack -G DEB`: its name and fields, the
# dependencies dpkg-shlibdeps found, what it installs (the stripped program, the desktop entry,
# the metainfo, the icons, the user unit, the copyright file and changelog), and, where lintian
# is installed, no lintian errors. As root, where the package is not installed already, it is also installed
# with apt (which brings what it depends on), started, ended, and removed again.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(realpath "$1")
version=$2
out=$(mktemp -d /tmp/varnok-package-XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v dpkg-shlibdeps >/dev/null || fail "no dpkg-shlibdeps (dpkg-dev; scripts/deps.sh installs it)"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$out/cpack.log")"
deb=$out/varnok-midi-thru_${version}_$(dpkg --print-architecture).deb
[ -s "$deb" ] || fail "no $(basename "$deb"): $(ls "$out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = varnok-midi-thru ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
field Maintainer | grep -q '<.*@.*>' || fail "Maintainer: $(field Maintainer)"
[ "$(field Description | wc -l)" -gt 2 ] || fail "Description has no long part"
# What the program links, found by dpkg-shlibdeps, and the platform plugins Qt loads itself.
for dep in libc6 libstdc++6 libqt6widgets6 libqt6svg6 libasound2 libjack qt6-qpa-plugins; do
  field Depends | grep -q "$dep" || fail "Depends lacks $dep: $(field Depends)"
done

dpkg-deb -c "$deb" | awk '{print $6}' >"$out/contents"
id=org.varnok.MidiThru
for f in usr/bin/varnok-midi-thru usr/share/applications/$id.desktop \
         usr/share/metainfo/$id.metainfo.xml usr/share/icons/hicolor/scalable/apps/$id.svg \
         usr/share/dbus-1/services/$id.service usr/lib/systemd/user/varnok-midi-thru.service \
         usr/share/icons/hicolor/128x128/apps/$id.png \
         usr/share/icons/hicolor/16x16/status/$id-stopped.png \
         usr/share/icons/hicolor/128x128/status/$id-activity.png \
         usr/share/doc/varnok-midi-thru/copyright usr/share/doc/varnok-midi-thru/changelog.gz \
         usr/share/man/man1/varnok-midi-thru.1.gz; do
  grep -qx "\./$f" "$out/contents" || fail "not in the package: $f"
done
dpkg-deb -x "$deb" "$out/root"
file "$out/root/usr/bin/varnok-midi-thru" | grep -q ', stripped' || fail "the program is not stripped"
grep -qx "Exec=/usr/bin/varnok-midi-thru" "$out/root/usr/share/dbus-1/services/$id.service" ||
  fail "the D-Bus service runs $(grep Exec= "$out/root/usr/share/dbus-1/services/$id.service")"
grep -q "^ExecStart=/usr/bin/varnok-midi-thru --headless " "$out/root/usr/lib/systemd/user/varnok-midi-thru.service" ||
  fail "the user unit runs $(grep ExecStart= "$out/root/usr/lib/systemd/user/varnok-midi-thru.service")"
zcat "$out/root/usr/share/doc/varnok-midi-thru/changelog.gz" | head -1 |
  grep -q "^varnok-midi-thru ($version) " || fail "the changelog names another version"

if command -v lintian >/dev/null; then
  # Errors fail; warnings and notes are shown.
  lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors"
else
  echo "lintian not installed (scripts/deps.sh test installs it): not checked"
fi

# Installed, the program starts from /usr/bin with the libraries the package named, saves its
# settings in the user's configuration directory when the session ends, and goes with the package.
# Another apt (the machine's daily upgrade, a second run) may hold dpkg's lock for a while.
wait_lock=(-o DPkg::Lock::Timeout=120)
installed() { dpkg-query -W -f='${Status}' varnok-midi-thru 2>/dev/null | grep -q '^install ok installed$'; }
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the package is not installed"
elif installed; then
  echo "varnok-midi-thru is installed on this system already: the package is not installed over it"
else
  trap 'installed && apt-get "${wait_lock[@]}" remove -y -q varnok-midi-thru >/dev/null 2>&1; rm -rf "$out"' EXIT
  DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" install -y -q --no-install-recommends "$deb" \
    >"$out/apt.log" 2>&1 || fail "apt could not install the package: $(tail -5 "$out/apt.log")"
  [ -x /usr/bin/varnok-midi-thru ] || fail "installed, but no /usr/bin/varnok-midi-thru"
  mkdir -p "$out/home"
  HOME=$out/home XDG_CONFIG_HOME=$out/home/.config QT_QPA_PLATFORM=offscreen \
    /usr/bin/varnok-midi-thru >"$out/program.log" 2>&1 &
  program=$!
  # Up once it handles SIGTERM (bit 15 of the caught signals): from then on the signal ends it
  # through its close sequence. Only once it runs the program: between fork and exec the child
  # is still this shell, which catches SIGTERM itself while an EXIT trap is set.
  up=0
  for _ in $(seq 300); do
    mask=
    [ "$(readlink "/proc/$program/exe" 2>/dev/null)" = /usr/bin/varnok-midi-thru ] &&
      mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$program/status" 2>/dev/null) || true
    [ -n "$mask" ] && (( 0x$mask & 0x4000 )) && { up=1; break; }
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  [ "$up" = 1 ] || { kill -9 "$program" 2>/dev/null; fail "the installed program did not start: $(cat "$out/program.log")"; }
  caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$program/status" 2>/dev/null) || true
  kill -TERM "$program"
  rc=0; wait "$program" || rc=$?
  if [ "$rc" -gt 128 ]; then
    fail "the installed program was ended by signal $((rc - 128)) ($(kill -l $((rc - 128)))) after our SIGTERM; the signals it caught just before: ${caught:-gone}; its output: $(cat "$out/program.log")"
  fi
  [ "$rc" = 0 ] || fail "the installed program ended with status $rc: $(cat "$out/program.log")"
  [ -s "$out/home/.config/varnok-midi-thru/setup.ini" ] || fail "no setup.ini in the configuration directory"
  apt-get "${wait_lock[@]}" remove -y -q varnok-midi-thru >"$out/apt.log" 2>&1 || fail "apt could not remove it: $(tail -5 "$out/apt.log")"
  installed && fail "still installed after the removal"
  [ -e /usr/bin/varnok-midi-thru ] && fail "/usr/bin/varnok-midi-thru is left after the removal"
  echo "installed, started, ended and removed"
fi
echo "PASS: $(basename "$deb")"
