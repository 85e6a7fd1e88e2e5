#!/usr/bin/env bash
# Builds the Debian package from the finished build (cpack only installs what
# is built already) and checks it from outside: the files it holds and their
# modes, the control fields, the desktop entry, the metainfo, the programs run
# from the unpacked tree, and lintian's verdict when lintian is installed.
# Run as root it also installs the package, in a throw-away overlay of the
# system: the echo helper's privilege, and a LAN run by an ordinary user.
#   package_test.sh BUILD_DIR VERSION APP_ID
set -euo pipefail

build=$1 version=$2 app_id=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cd "$build"
cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$work/out/vardel_${version}_amd64.deb
[ -f "$deb" ] || fail "cpack made no $deb"
root=$work/root
dpkg-deb -x "$deb" "$root"

echo "== file list"
expected="./usr/bin/vardel 755
./usr/bin/vardel-cli 755
./usr/bin/vardel-devsim 755
./usr/lib/vardel/modules/vardel-journal-window.so 644
./usr/libexec/vardel/vardel-echo 755
./usr/share/applications/$app_id.desktop 644
./usr/share/bash-completion/completions/vardel-cli 644
./usr/share/doc/vardel/changelog.gz 644
./usr/share/doc/vardel/copyright 644
./usr/share/icons/hicolor/128x128/apps/$app_id.png 644
./usr/share/icons/hicolor/256x256/apps/$app_id.png 644
./usr/share/icons/hicolor/48x48/apps/$app_id.png 644
./usr/share/icons/hicolor/scalable/apps/$app_id.svg 644
./usr/share/man/man1/vardel-cli.1.gz 644
./usr/share/man/man1/vardel-devsim.1.gz 644
./usr/share/man/man1/vardel.1.gz 644
./usr/share/metainfo/$app_id.metainfo.xml 644"
actual=$(cd "$root" && find . ! -type d -printf '%p %m\n' | LC_ALL=C sort)
diff <(echo "$expected") <(echo "$actual") || fail "the package holds other files or modes"
odd_dirs=$(cd "$root" && find . -type d ! -perm 755)
[ -z "$odd_dirs" ] || fail "folders not 755: $odd_dirs"

echo "== binaries stripped, version note kept"
for program in bin/vardel bin/vardel-cli bin/vardel-devsim libexec/vardel/vardel-echo; do
  file "$root/usr/$program" | grep -q ', stripped' || fail "$program is not stripped"
  readelf --notes "$root/usr/$program" | grep -q 'Vardel' || fail "$program lost its version note"
done
file "$root/usr/lib/vardel/modules/vardel-journal-window.so" | grep -q ', stripped' ||
  fail "the journal window's module is not stripped"
# The window's start loads no Qt Charts: only its journal window's module does.
! readelf -d "$root/usr/bin/vardel" | grep -q 'Qt6Charts' || fail "vardel links Qt Charts"
readelf -d "$root/usr/lib/vardel/modules/vardel-journal-window.so" | grep -q 'Qt6Charts' ||
  fail "the journal window's module does not link Qt Charts"
# The helper is plain C++: no Qt may come near what holds a privilege.
! readelf -d "$root/usr/libexec/vardel/vardel-echo" | grep -q 'Qt6' || fail "vardel-echo links Qt"

echo "== compressed without time stamps"
for gz in "$root"/usr/share/man/man1/*.gz "$root/usr/share/doc/vardel/changelog.gz"; do
  gzip -t "$gz" || fail "$gz is not gzip"
  [ "$(od -An -tu4 -j4 -N4 "$gz" | tr -d ' ')" = 0 ] || fail "$gz carries a time stamp"
done
for page in vardel vardel-cli vardel-devsim; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man page $page: $warnings"
done

echo "== icons"
for size in 48 128 256; do
  file "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" |
    grep -q "PNG image data, $size x $size" || fail "icon of $size pixels"
done

echo "== control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vardel ] || fail "Package"
[ "$(field Version)" = "$version" ] || fail "Version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture"
[ "$(field Section)" = electronics ] || fail "Section"
[ "$(field Priority)" = optional ] || fail "Priority"
[ -n "$(field Maintainer)" ] || fail "Maintainer"
[[ $(field Homepage) == https://* ]] || fail "Homepage"
for library in libqt6widgets6 libqt6serialport6 libc6; do
  [[ $(field Depends) == *"$library "* ]] || fail "Depends lacks $library: $(field Depends)"
done
[[ ", $(field Depends)," == *", libcap2-bin,"* ]] || fail "Depends lacks libcap2-bin (setcap)"
[ "$(field Recommends)" = "fonts-wine, fonts-liberation, fonts-dejavu-core, qt6-wayland" ] ||
  fail "Recommends: $(field Recommends)"

echo "== maintainer scripts: only the postinst, which gives the helper its privilege"
dpkg-deb -e "$deb" "$work/control"
[ "$(cd "$work/control" && ls | LC_ALL=C sort | tr '\n' ' ')" = "control md5sums postinst " ] ||
  fail "control files: $(ls "$work/control")"
[ "$(stat -c %a "$work/control/postinst")" = 755 ] || fail "postinst mode"
sh -n "$work/control/postinst" || fail "postinst syntax"
grep -q 'setcap cap_net_raw+ep "$helper"' "$work/control/postinst" || fail "postinst: setcap"
grep -q 'chmod u+s "$helper"' "$work/control/postinst" || fail "postinst: set-user-ID fallback"
[ "$(field Description | wc -l)" -gt 3 ] || fail "Description has no extended part"

echo "== desktop entry and metainfo"
desktop=$root/usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=vardel %f' "$desktop" || fail "Exec line"
grep -qx "Icon=$app_id" "$desktop" || fail "Icon line"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "appstreamcli validate"

echo "== the unpacked programs run"
[ "$("$root/usr/bin/vardel-cli" --version)" = "Vardel $version" ] || fail "vardel-cli --version"
[ "$("$root/usr/bin/vardel-devsim" --version)" = "vardel-devsim $version" ] ||
  fail "vardel-devsim --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/vardel" --version)" = \
  "Vardel $version" ] || fail "vardel --version without a display"

if command -v lintian >/dev/null; then
  echo "== lintian"
  lintian "$deb" 2>&1 | tee "$work/lintian.log"
  ! grep -q '^E:' "$work/lintian.log" || fail "lintian reports errors"
else
  echo "== lintian is not installed; skipped"
fi
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v setpriv >/dev/null; then
  echo "== installed: the helper's privilege, and a LAN run as the user nobody"
  bash "$(dirname "${BASH_SOURCE[0]}")/installed_test.sh" "$deb" "$build/tools/vardel-devsim" ||
    fail "the installed package"
else
  echo "== installing the package needs root (a mount and network namespace); skipped"
fi
echo "package OK: $(basename "$deb")"
