#!/usr/bin/env bash
# The release recipe (tools/release/release.py) with throw-away keys: a key that does not
# match the public key, a wrong passphrase or a test-only variable stops it before anything is
# built, and a package whose program trusts another key is refused; with the right passphrase
# (asked once for all packages) it writes the package, its signature, the two Windows packages
# (here stand-in files of the release's version), a signed extra package and latest.json, whose
# entries minisign accepts with the trusted comment
# "timestamp:<t>\tfile:<name>\tversion:<version>".
set -euo pipefail
DEB="${1:?usage: $0 <package.deb>}"
SRC="${ZELVIO_SOURCE_DIR:?}"
WORK="${ZELVIO_TEST_WORK:-$(mktemp -d)}"
fail() {
  printf '[release] FAIL: %s\n' "$*" >&2
  exit 1
}
version=$(dpkg-deb -f "$DEB" Version)
name=$(basename "$DEB")
keys="$WORK/keys"
mkdir -p "$keys"
minisign -G -W -p "$keys/other.pub" -s "$keys/other.key" >/dev/null
printf 'throw away\nthrow away\n' | minisign -G -p "$keys/release.pub" -s "$keys/release.key" >/dev/null 2>&1
# The public key in the form the program embeds, as the README's recipe writes it.
python3 "$SRC/tools/release/public_key.py" "$keys/release.pub" >"$keys/release.pub.b64"
mkdir -p "$WORK/windows"
setup="zelvio-drive_${version}_x64-setup.exe"
msi="zelvio-drive_${version}_x64.msi"
echo "not really a setup program" >"$WORK/windows/$setup"
echo "not really an installer package" >"$WORK/windows/$msi"
echo "not really another package" >"$WORK/other.deb"
release() { python3 "$SRC/tools/release/release.py" "$@"; }

# --- refused before building: another key pair, then a wrong passphrase
status=0
release --secret-key "$keys/other.key" --public-key "$keys/release.pub.b64" --out "$WORK/no1" \
  </dev/null >/dev/null 2>"$WORK/err" || status=$?
[ "$status" -ne 0 ] || fail "signed with a key the public key does not match"
grep -q "does not verify" "$WORK/err" || fail "message: $(cat "$WORK/err")"
status=0
echo "wrong" | release --secret-key "$keys/release.key" --public-key "$keys/release.pub.b64" \
  --out "$WORK/no2" >/dev/null 2>"$WORK/err" || status=$?
[ "$status" -ne 0 ] || fail "signed with a wrong passphrase"

# --- refused: a test-only variable of scripts/package.sh in the environment (even empty)
status=0
echo "throw away" | ZELVIO_PACKAGE_VERSION= release --secret-key "$keys/release.key" \
  --public-key "$keys/release.pub.b64" --out "$WORK/no3" >/dev/null 2>"$WORK/err" || status=$?
[ "$status" -ne 0 ] || fail "released with a test-only variable set"
grep -q "the test-only variable ZELVIO_PACKAGE_VERSION is set" "$WORK/err" || fail "message: $(cat "$WORK/err")"

# --- refused: the package's program trusts another key (the fixture's program trusts the
#     project's key, not this test's release key)
status=0
echo "throw away" | release --secret-key "$keys/release.key" --public-key "$keys/release.pub.b64" \
  --package "$DEB" --out "$WORK/no4" >/dev/null 2>"$WORK/err" || status=$?
[ "$status" -ne 0 ] || fail "released a program that trusts another key"
grep -q "does not trust the public key" "$WORK/err" || fail "message: $(cat "$WORK/err")"
for no in no1 no2 no3 no4; do [ ! -e "$WORK/$no" ] || fail "an output folder $no was made"; done

# The package to release: scripts/package.sh's program trusting this test's release key.
ZELVIO_PACKAGE_PUBKEY="$(cat "$keys/release.pub.b64")" ZELVIO_PACKAGE_OUT="$WORK/pkg" \
  bash "$SRC/scripts/package.sh" >"$WORK/package.log" 2>&1 ||
  fail "packaging: $(tail -n 20 "$WORK/package.log")"
RELEASED="$WORK/pkg/$name"
[ -f "$RELEASED" ] || fail "no package at $RELEASED"

# --- the release: the passphrase once on standard input, four packages
out="$WORK/dist"
echo "throw away" | release --secret-key "$keys/release.key" --public-key "$keys/release.pub.b64" \
  --notes "Fixes and improvements" --out "$out" --package "$RELEASED" \
  --windows-packages "$WORK/windows" \
  --platform "linux-aarch64-deb=https://downloads.example/v$version/other.deb:$WORK/other.deb" \
  >"$WORK/release.log" 2>&1 || fail "release failed: $(tail -n 20 "$WORK/release.log")"
for f in "$name" "$name.minisig" "$setup" "$setup.minisig" "$msi" "$msi.minisig" other.deb \
  other.deb.minisig latest.json; do
  [ -f "$out/$f" ] || fail "no $f in the release folder"
done
cmp -s "$RELEASED" "$out/$name" || fail "the released package is not the one scripts/package.sh made"

# The manifest: the version, notes, time and exactly the five entries (the Windows build's
# fallback key "windows-x86_64" is the setup program), each signature being the signature file
# written beside the package.
python3 - "$out" "$name" "$version" "$setup" "$msi" <<'PY' || fail "latest.json"
import base64, datetime, json, sys
out, name, version, setup, msi = sys.argv[1:]
m = json.load(open(out + "/latest.json"))
assert m["version"] == version, m["version"]
assert m["notes"] == "Fixes and improvements"
datetime.datetime.fromisoformat(m["pub_date"].replace("Z", "+00:00"))
assert sorted(m["platforms"]) == ["linux-aarch64-deb", "linux-x86_64-deb", "windows-x86_64",
                                  "windows-x86_64-msi", "windows-x86_64-nsis"], m["platforms"]
base = "https://downloads.zelvio.app/zelvio/zelvio-drive/releases/download/v%s/" % version
entries = (("linux-x86_64-deb", name), ("windows-x86_64-nsis", setup), ("windows-x86_64-msi", msi),
           ("windows-x86_64", setup))
for key, file in entries:
    assert m["platforms"][key]["url"] == base + file, (key, m["platforms"][key]["url"])
assert m["platforms"]["linux-aarch64-deb"]["url"] == \
    "https://downloads.example/v%s/other.deb" % version
for key, file in entries + (("linux-aarch64-deb", "other.deb"),):
    sig = base64.b64decode(m["platforms"][key]["signature"], validate=True)
    assert sig == open("%s/%s.minisig" % (out, file), "rb").read(), key
PY

# minisign accepts each signature with the public key, and the trusted comment binds the file
# name and the version.
for file in "$name" "$setup" "$msi" other.deb; do
  verified=$(minisign -V -p "$keys/release.pub" -m "$out/$file" -x "$out/$file.minisig") ||
    fail "minisign rejects the signature of $file"
  comment=$(sed -n 's/^Trusted comment: //p' <<<"$verified")
  [[ "$comment" =~ ^timestamp:[0-9]+$'\t'file:${file//./\\.}$'\t'version:${version//./\\.}$ ]] ||
    fail "trusted comment of $file: '$comment'"
done
echo "[release] ok"
