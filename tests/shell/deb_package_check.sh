#!/usr/bin/env bash
# Builds the Debian package from a build folder (cpack -G DEB), has Debian's lintian check it
# (no errors, no warnings), unpacks it into a throw-away root, runs the installed program's
# --help and checks the package's files, fields, dependencies, .desktop entry and AppStream
# metadata.
#
# Usage: deb_package_check.sh <build folder>
set -u

build=$1

fail() {
  echo "FAIL: $*"
  exit 1
}

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate file lintian appstreamcli; do
  command -v "$tool" >/dev/null || fail "missing tool $tool"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/out/vantora-desktop_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { cat "$work/cpack.log"; fail "no .deb was made"; }
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# dpkg-shlibdeps ran: the libraries the binary links are there with versions.
for library in libqt6widgets6 libqt6svg6 librtmidi libc6 qt6-qpa-plugins; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library"
done
[ "$(dpkg-deb -f "$deb" Package)" = "vantora-desktop" ] || fail "wrong package name"
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
for package in alsa-utils pipewire-jack jackd2 xdg-utils; do
  grep -q "$package" <<<"$recommends" || fail "Recommends lacks $package"
done

# The description reads as written: quotes stay quotes, the synopsis is not repeated, and no
# line is longer than Debian's 80 characters.
description=$(dpkg-deb -f "$deb" Description)
echo "Description: $description"
grep -q 'named "Vantora Studio"' <<<"$description" || fail "the description lost its quotes"
grep -q ';Vantora;' <<<"$description" && fail "the description has semicolons for quotes"
[ "$(sed -n 2p <<<"$description" | sed 's/^ //')" != "$(sed -n 1p <<<"$description")" ] ||
  fail "the description repeats its synopsis"
awk 'length($0) > 80 { bad = 1 } END { exit bad }' <<<"$description" || fail "a description line is over 80 characters"

# lintian as Debian 12 has it: nothing at error or warning level. Its informational tags are shown.
lintian --display-info --pedantic "$deb" >"$work/lintian.txt" 2>&1
cat "$work/lintian.txt"
grep -E "^[EW]: " "$work/lintian.txt" && fail "lintian reports errors or warnings"
grep -E "hardening-no-(bindnow|fortify-functions|relro)" "$work/lintian.txt" && fail "the program lacks hardening"

root="$work/root"
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
for file in usr/bin/vantora-desktop \
  usr/share/applications/vantora-desktop.desktop \
  usr/share/icons/hicolor/scalable/apps/vantora-desktop.svg \
  usr/share/icons/hicolor/48x48/apps/vantora-desktop.png \
  usr/share/icons/hicolor/64x64/apps/vantora-desktop.png \
  usr/share/icons/hicolor/128x128/apps/vantora-desktop.png \
  usr/share/man/man1/vantora-desktop.1.gz \
  usr/share/doc/vantora-desktop/copyright \
  usr/share/doc/vantora-desktop/changelog.Debian.gz \
  usr/share/metainfo/com.vantora.desktop.metainfo.xml \
  usr/share/vantora-desktop/guide/index.html \
  "usr/share/vantora-desktop/Remote Scripts/Vantora_Studio/__init__.py"; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done

help=$("$root/usr/bin/vantora-desktop" --help 2>&1)
code=$?
echo "$help"
[ "$code" -eq 0 ] || fail "the installed program's --help ended with $code"
grep -q "vantora-desktop \[--headless\]" <<<"$help" || fail "the installed program's --help shows no usage"

for size in 48 64 128; do
  file "$root/usr/share/icons/hicolor/${size}x${size}/apps/vantora-desktop.png" | grep -q "$size x $size" ||
    fail "the ${size}x${size} icon is not $size pixels square"
done
[ -d "$root/usr/share/vantora-desktop/package" ] && fail "the packaging sources were installed as resources"
zcat "$root/usr/share/man/man1/vantora-desktop.1.gz" | grep -q "^\.SH EXIT STATUS" || fail "the manual page has no exit status"
zcat "$root/usr/share/doc/vantora-desktop/changelog.Debian.gz" |
  grep -q "^vantora-desktop ($(dpkg-deb -f "$deb" Version))" || fail "the changelog does not name the package's version"
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  "$root/usr/share/doc/vantora-desktop/copyright" || fail "the copyright file is not machine-readable"

desktop-file-validate "$root/usr/share/applications/vantora-desktop.desktop" ||
  fail "desktop-file-validate refused the .desktop entry"
grep -q "^Keywords=.*MIDI" "$root/usr/share/applications/vantora-desktop.desktop" || fail "the .desktop entry has no Keywords"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.vantora.desktop.metainfo.xml" ||
  fail "appstreamcli refused the metainfo file"
echo "PASS: $(basename "$deb") installs and runs"
