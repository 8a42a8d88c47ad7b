#!/usr/bin/env bash
# Test material for the Windows build's tests of the libraries, made on the build machine with
# the real tools (Windows programs under Wine cannot run them): minisign keys and signatures,
# zip archives written by Python's zipfile (names kept exactly as given), and a certificate
# authority with a certificate for 127.0.0.1 for the HTTPS server (https_fixture.sh).
# Usage: make_fixtures.sh OUT_DIR
set -euo pipefail
out=$1
rm -rf "$out.new" && mkdir -p "$out.new" && cd "$out.new"

b64() { base64 -w0 "$1"; }

# Keys and signatures, as the release recipe makes them.
minisign -G -W -p release.pub -s release.key </dev/null >/dev/null
minisign -G -W -p other.pub -s other.key </dev/null >/dev/null
b64 release.pub >release.pub.b64
printf 'MZ\x90 an installer for Windows' >package.exe
sign() {  # <key> <output name> [minisign options]
  local key=$1 name=$2
  shift 2
  minisign -S "$@" -s "$key.key" -m package.exe -x "$name" \
    -t "timestamp:0	file:package.exe	version:2.1.0" </dev/null >/dev/null
  b64 "$name" >"$name.b64"
}
sign release prehashed.minisig
sign release legacy.minisig -l
sign other other.minisig

# Zip archives: (entry name, content) pairs.
zip() {  # <file> <name> <content> ...
  python3 - "$@" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for n, c in zip(sys.argv[2::2], sys.argv[3::2]):
        z.writestr(zipfile.ZipInfo(n), c)
PY
}
zip good.zip readme.txt r "données/设置.EXE" installer later.exe other
zip parent.zip first.exe x ../../evil.exe boom
zip backslash.zip first.exe x 'ok\..\..\evil.exe' boom
zip drive.zip first.exe x 'C:/evil.exe' boom
zip none.zip readme.txt r

# A certificate authority made for the test and the server's certificate from it, for the name
# "localhost" (libcurl's Schannel code of this version matches DNS names only, never an IP
# address) and 127.0.0.1.
q() { "$@" >/dev/null 2>&1; }
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >server.ext
q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
  -subj '/CN=Zelvio Test CA' -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign
q openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=localhost'
q openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
  -days 30 -extfile server.ext
# Another authority, which signed nothing the server shows.
q openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem -days 30 \
  -subj '/CN=Zelvio Stranger CA' -addext basicConstraints=critical,CA:TRUE
mkdir www && printf 'hello from the loopback' >www/hello.txt

cd .. && rm -rf "$out" && mv "$out.new" "$out"
