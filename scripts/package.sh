#!/usr/bin/env bash
# Builds the released program (CMake preset "release", with Debian's hardening flags) and
# writes the Debian package build/package/zelvio-drive_<version>_<arch>.deb. Its Depends come
# from the program's shared libraries (dpkg-shlibdeps). Prints the package's path last.
#
# For the tests only (a release is always built without them): ZELVIO_PACKAGE_VERSION builds
# another version, ZELVIO_PACKAGE_PUBKEY trusts another update key (the base64 form of
# app/updater.pub.b64), ZELVIO_PACKAGE_OUT writes the package into another folder.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

bash scripts/install-deps.sh

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_LDFLAGS_MAINT_APPEND=-Wl,--as-needed  # Depends only on libraries the program uses
cmake --preset release \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DZELVIO_VERSION_OVERRIDE="${ZELVIO_PACKAGE_VERSION:-}" \
  -DZELVIO_UPDATER_PUBKEY="${ZELVIO_PACKAGE_PUBKEY:-}" >/dev/null
cmake --build --preset release -j"$(nproc)"

# A source-package layout, as the Debian tools expect it: work/debian/{control,changelog} and
# the files of the package under work/debian/<package>.
package=zelvio-drive
out=${ZELVIO_PACKAGE_OUT:-$PWD/build/package}
work=$out/work
root=$work/debian/$package
rm -rf "$out"
mkdir -p "$root/DEBIAN"
DESTDIR="$root" cmake --install build/release >/dev/null
# Stripped as Debian's own packages are: no debugging symbols, no compiler notes.
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/zelvio-drive"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
metainfo=$(echo "$root"/usr/share/metainfo/*.metainfo.xml)
date=$(sed -n "s/.*<release version=\"$version\" date=\"\([0-9-]*\)\".*/\1/p" "$metainfo" | head -n1)
if [ -z "$date" ] && [ -n "${ZELVIO_PACKAGE_VERSION:-}" ]; then
  date=$(sed -n 's/.*<release version="[^"]*" date="\([0-9-]*\)".*/\1/p' "$metainfo" | head -n1)
fi
[ -n "$date" ] || { echo "package.sh: no release entry for $version in $metainfo" >&2; exit 1; }
# File times and the changelog's date are the release's, so the same sources give the same
# package.
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(date -u -d "$date" +%s)

gzip -9n "$root/usr/share/man/man1/zelvio-drive.1"
doc=$root/usr/share/doc/$package
install -d "$doc"
install -m 644 packaging/debian/copyright "$doc/copyright"
maintainer=$(sed -n 's/^Maintainer: //p' packaging/debian/control)
cat >"$work/debian/changelog" <<CHANGELOG
$package ($version) unstable; urgency=medium

  * Release $version.

 -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
CHANGELOG
gzip -9n -c "$work/debian/changelog" >"$doc/changelog.gz"

cp packaging/debian/control "$work/debian/control"
(
  cd "$work"
  dpkg-shlibdeps -Tdebian/substvars "debian/$package/usr/bin/zelvio-drive"
  dpkg-gencontrol -p"$package" -P"debian/$package" -Tdebian/substvars
)
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
arch=$(dpkg --print-architecture)
deb=$out/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
