#!/usr/bin/env bash
# The Debian package that scripts/package.sh writes: its name, control fields and the
# dependencies computed from the program's libraries, exactly the files it should hold with
# their modes, icons of the sizes their folders claim, a desktop entry, AppStream metadata and
# manual page that pass their validators and match the program, and no lintian errors (the
# warnings are printed).
set -euo pipefail
DEB="${1:?usage: $0 <package.deb>}"
WORK="${ZELVIO_TEST_WORK:-$(mktemp -d)}"
IDENT=com.zelvio.zelvio-drive
fail() {
  printf '[package] FAIL: %s\n' "$*" >&2
  exit 1
}
[ -f "$DEB" ] || fail "no package at $DEB (scripts/package.sh makes it)"

# --- name and control fields
field() { dpkg-deb -f "$DEB" "$1"; }
version=$(field Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$DEB")" = "zelvio-drive_${version}_${arch}.deb" ] || fail "file name for $version"
[ "$(field Package)" = zelvio-drive ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
for f in Maintainer Section Priority Homepage Installed-Size Description; do
  [ -n "$(field "$f")" ] || fail "no $f field"
done
# Depends: computed from the program's shared libraries, each with a minimum version.
depends=$(field Depends)
for lib in libc6 libstdc++6 libglib2.0-0 libgtk-3-0 libwebkit2gtk-4.1-0 libnotify4 libcurl4 \
  libsodium23 libzip4; do
  [[ ", $depends" == *", $lib (>= "* ]] || fail "Depends lacks a versioned $lib: $depends"
done
[[ "$depends" != *-dev* ]] || fail "Depends names a development package: $depends"

# --- exactly these files, owned by root, with these modes
expected="-rwxr-xr-x root/root ./usr/bin/zelvio-drive
-rw-r--r-- root/root ./usr/share/applications/$IDENT.desktop
-rw-r--r-- root/root ./usr/share/doc/zelvio-drive/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/zelvio-drive/copyright"
for size in 16 24 32 48 64 128 256 512; do
  expected+=$'\n'"-rw-r--r-- root/root ./usr/share/icons/hicolor/${size}x${size}/apps/$IDENT.png"
done
expected+=$'\n'"-rw-r--r-- root/root ./usr/share/man/man1/zelvio-drive.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/$IDENT.metainfo.xml"
actual=$(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
[ "$actual" = "$(sort <<<"$expected")" ] || fail "package files:
$actual"
dirs=$(dpkg-deb -c "$DEB" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")')
[ -z "$dirs" ] || fail "folders not 0755 root/root: $dirs"

root="$WORK/root"
rm -rf "$root"
dpkg-deb -x "$DEB" "$root"
share="$root/usr/share"

# --- icons: PNG images of the size their folder names
for png in "$share"/icons/hicolor/*/apps/$IDENT.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  got=$(/usr/bin/python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read(24)
assert d[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png") || fail "$png is not a PNG"
  [ "$got" = "$size" ] || fail "$png is $got"
done

# --- the desktop entry: valid, named after the identifier, with the Quit action
desktop="$share/applications/$IDENT.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
entry() { sed -n "/^\[$1\]/,/^\[/p" "$desktop" | grep -x "$2" >/dev/null || fail "no '$2' in [$1]"; }
for line in "Type=Application" "Name=Zelvio Drive" "Exec=zelvio-drive" "Icon=$IDENT" \
  "StartupWMClass=$IDENT" "StartupNotify=true" "Categories=Network;FileTransfer;" "Actions=Quit;"; do
  entry "Desktop Entry" "$line"
done
grep -q '^Comment=.' "$desktop" || fail "no Comment"
entry "Desktop Action Quit" "Name=Quit"
entry "Desktop Action Quit" "Exec=zelvio-drive --quit"

# --- AppStream metadata: valid, launches the entry above, lists this release
metainfo="$share/metainfo/$IDENT.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q "<id>$IDENT</id>" "$metainfo" || fail "metainfo id"
grep -q "<launchable type=\"desktop-id\">$IDENT.desktop</launchable>" "$metainfo" ||
  fail "metainfo launchable"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$metainfo" || fail "no release $version"
for tag in summary description content_rating; do
  grep -q "<$tag" "$metainfo" || fail "metainfo has no <$tag>"
done

# --- the manual page: renders without warnings and documents every option of --help
program="$root/usr/bin/zelvio-drive"
[ "$("$program" --version)" = "Zelvio Drive $version" ] || fail "--version: $("$program" --version)"
manpage="$share/man/man1/zelvio-drive.1.gz"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$manpage" 2>&1 >"$WORK/man.txt")
[ -z "$warnings" ] || fail "man page warnings: $warnings"
zcat "$manpage" | grep "^\.TH ZELVIO\\\\-DRIVE 1 \"[0-9-]*\" \"Zelvio Drive $version\"" >/dev/null ||
  fail "man page header: $(zcat "$manpage" | head -n1)"
options=$("$program" --help | grep -oE '^  (-h, )?--[a-z-]+' | grep -oE -- '--[a-z-]+')
[ -n "$options" ] || fail "--help lists no options"
for option in $options; do
  sed -n '/^OPTIONS/,/^EXIT STATUS/p' "$WORK/man.txt" | grep -E -- "^ +(-[a-z], )?$option( |$)" >/dev/null ||
    fail "the man page's OPTIONS lack $option"
done
for section in FILES ENVIRONMENT; do
  grep -q "^$section" "$WORK/man.txt" || fail "man page has no $section"
done

# --- lintian: no errors; everything it says is printed for the record
status=0
lintian --fail-on error --display-level '>=pedantic' --tag-display-limit 0 "$DEB" >"$WORK/lintian.txt" 2>&1 ||
  status=$?
sed 's/^/[lintian] /' "$WORK/lintian.txt"
[ "$status" -eq 0 ] || fail "lintian found errors"
echo "[package] ok"
