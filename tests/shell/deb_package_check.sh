#!/usr/bin/env bash
# Builds the Debian package from a build folder (cpack -G DEB), unpacks it into a throw-away
# root, runs the installed program's --help and checks the package's files, dependencies and
# .desktop entry.
#
# Usage: deb_package_check.sh <build folder>
set -u

build=$1

fail() {
  echo "FAIL: $*"
  exit 1
}

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate file; do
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

root="$work/root"
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
for file in usr/bin/vantora-desktop \
  usr/share/applications/vantora-desktop.desktop \
  usr/share/icons/hicolor/scalable/apps/vantora-desktop.svg \
  usr/share/vantora-desktop/guide/index.html \
  "usr/share/vantora-desktop/Remote Scripts/Vantora_Studio/__init__.py"; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done

help=$("$root/usr/bin/vantora-desktop" --help 2>&1)
code=$?
echo "$help"
[ "$code" -eq 0 ] || fail "the installed program's --help ended with $code"
grep -q "vantora-desktop \[--headless\]" <<<"$help" || fail "the installed program's --help shows no usage"

desktop-file-validate "$root/usr/share/applications/vantora-desktop.desktop" ||
  fail "desktop-file-validate refused the .desktop entry"
echo "PASS: $(basename "$deb") installs and runs"
