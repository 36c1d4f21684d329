#!/usr/bin/env bash
# `cmake --install` into a scratch prefix lays the program out as a Linux desktop expects: the
# binary, the desktop entry and AppStream metainfo under the reverse-DNS id, the icon in the
# hicolor theme at each size, and the systemd user unit of the headless thru. The desktop entry,
# the metainfo and the unit pass their validators.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
id=org.varnok.MidiThru
prefix=$(mktemp -d /tmp/varnok-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
share=$prefix/share
for f in bin/varnok-midi-thru share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg; do
  [ -s "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/varnok-midi-thru" ] || fail "the program is not executable"

# Each PNG is the size its directory names (width and height are bytes 16 to 23 of a PNG): the
# program icon, which the running tray icon is too, and the tray's stopped and activity looks.
for icon in apps/$id status/$id-stopped status/$id-activity; do
  for size in 16 24 32 48 64 128; do
    png=$share/icons/hicolor/${size}x${size}/$icon.png
    [ -s "$png" ] || fail "no ${size}x${size} $icon icon"
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
      awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8}')
    [ "$w $h" = "$size $size" ] || fail "the ${size}x${size} $icon icon is ${w}x${h}"
  done
  # The looks differ from the program icon at the largest size: the signal is recoloured.
  [ "$icon" = "apps/$id" ] && continue
  cmp -s "$share/icons/hicolor/128x128/$icon.png" "$share/icons/hicolor/128x128/apps/$id.png" &&
    fail "$icon is the program icon unchanged"
done

# The entry names the icon and the program that were installed.
grep -qx "Icon=$id" "$share/applications/$id.desktop" || fail "desktop entry names another icon"
grep -qx "Exec=varnok-midi-thru" "$share/applications/$id.desktop" || fail "desktop entry runs another program"
# Launchers activate it over the session bus, which starts the installed program.
grep -qx "DBusActivatable=true" "$share/applications/$id.desktop" || fail "desktop entry is not DBusActivatable"
service=$share/dbus-1/services/$id.service
[ -s "$service" ] || fail "no D-Bus service file"
grep -qx "Name=$id" "$service" || fail "the service file names another service"
grep -qx "Exec=$prefix/bin/varnok-midi-thru" "$service" || fail "the service file runs $(grep Exec= "$service")"
metainfo=$share/metainfo/$id.metainfo.xml
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "metainfo launches another desktop entry"
# Its screenshots are published from this tree under the homepage: each URL, past the homepage,
# names a PNG here (docs/window.png, made by scripts/screenshot.sh).
tree=$(cd "$(dirname "$0")/../.." && pwd)
homepage=$(sed -n 's|.*<url type="homepage">\(.*\)</url>.*|\1|p' "$metainfo")
images=$(sed -n 's|.*<image[^>]*>\(.*\)</image>.*|\1|p' "$metainfo")
[ -n "$homepage" ] && [ -n "$images" ] || fail "metainfo has no homepage or no screenshot"
for image in $images; do
  file=${image#"$homepage"}
  [ "$file" != "$image" ] || fail "screenshot $image is not under the homepage $homepage"
  [ "$(head -c 8 "$tree/$file" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "screenshot $image: no PNG at $file in the tree"
done

# The user unit runs the installed program headless, on the setup.ini of the user's configuration
# directory, which it needs to start at all.
unit=$prefix/lib/systemd/user/varnok-midi-thru.service
[ -s "$unit" ] || fail "no systemd user unit"
grep -qx "ExecStart=$prefix/bin/varnok-midi-thru --headless --settings %E/varnok-midi-thru/setup.ini" "$unit" ||
  fail "the unit runs $(grep ExecStart= "$unit")"
grep -qx "ConditionPathExists=%E/varnok-midi-thru/setup.ini" "$unit" || fail "the unit starts without a setup.ini"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$share/applications/$id.desktop" || fail "desktop entry does not validate"
else
  echo "desktop-file-validate not installed (scripts/deps.sh test installs it): not validated"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" || fail "metainfo does not validate"
else
  echo "appstreamcli not installed (scripts/deps.sh test installs it): not validated"
fi
if command -v systemd-analyze >/dev/null; then
  # As the user's manager loads it: its programs there and executable (ExecStart this install's),
  # its man page found among this install's, and not a word of warning, which an unknown key or
  # a value this systemd cannot parse would give.
  mkdir -m 700 "$prefix/runtime"
  man=()
  command -v man >/dev/null ||
    { man=(--man=no); echo "man not installed (man-db; scripts/deps.sh test installs it): the unit's page is not looked up"; }
  said=$(MANPATH=$share/man XDG_RUNTIME_DIR=$prefix/runtime systemd-analyze --user "${man[@]}" verify "$unit" 2>&1) ||
    fail "systemd-analyze refuses the unit: $said"
  [ -z "$said" ] || fail "systemd-analyze warns of the unit: $said"
else
  echo "systemd-analyze not installed (systemd; scripts/deps.sh test installs it): the unit is not verified"
fi
echo "PASS: installed under $prefix"
