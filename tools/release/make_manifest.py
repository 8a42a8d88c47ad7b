#!/usr/bin/python3
"""Signs release packages and writes the update manifest (latest.json) that names them.

Example:
  tools/release/make_manifest.py --version 2.1.0 --notes "Fixes and improvements" \\
      --secret-key /root/zelvio-release-2026.key --public-key app/updater.pub.b64 \\
      --platform linux-x86_64-deb=https://downloads.example/zelvio-drive_2.1.0_amd64.deb:dist/zelvio-drive_2.1.0_amd64.deb \\
      --output latest.json

Each --platform is KEY=URL:FILE: the platform key the application looks for ("linux-x86_64-deb",
"linux-x86_64", "windows-x86_64-nsis", ...), the https address the package will be published
at, and the local package file. Each file is signed with minisign, with the trusted comment

  timestamp:<seconds since 1970>\\tfile:<file name>\\tversion:<version>

(three fields joined by single tab characters; the file name without its folder), so that a
signature cannot be passed off for another file or release. Given a public key (a minisign
public-key file, or its base64 form as in app/updater.pub.b64), each signature is checked
against it. The base64 of the whole signature file goes into the manifest. A secret key with a
passphrase asks for it once (from standard input when that is not a terminal). Upload the
packages and the manifest to the release host afterwards; the application fetches the manifest
from the address fixed at build time (ZELVIO_UPDATE_ENDPOINT). tools/release/release.py does all
of this for a release.
"""
import argparse
import base64
import binascii
import datetime
import getpass
import json
import os
import re
import subprocess
import sys
import tempfile
import time

SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(-((0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(\.(0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
    r"(\+([0-9a-zA-Z-]+(\.[0-9a-zA-Z-]+)*))?$"
)
PLATFORM_KEY = re.compile(r"^[a-z0-9_]+-[a-z0-9_]+(-[a-z0-9]+)?$")
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$")


class ReleaseError(Exception):
    pass


def fail(message):
    print("%s: %s" % (os.path.basename(sys.argv[0]), message), file=sys.stderr)
    sys.exit(2)


def trusted_comment(path, version, timestamp):
    return "timestamp:%d\tfile:%s\tversion:%s" % (timestamp, os.path.basename(path), version)


def parse_version(text):
    version = text[1:] if text.startswith("v") else text
    if not SEMVER.match(version):
        raise ReleaseError("not a semantic version: " + text)
    return version


def parse_platform(text):
    key, sep, rest = text.partition("=")
    if not sep or not PLATFORM_KEY.match(key):
        raise ReleaseError("--platform must be KEY=URL:FILE with a key like linux-x86_64-deb: "
                           + text)
    # The URL itself holds colons ("https://host:port/..."); the file follows the last one.
    url, sep, path = rest.rpartition(":")
    if not sep or not url.startswith("https://"):
        raise ReleaseError("the package address must be an https URL: " + text)
    if not os.path.isfile(path):
        raise ReleaseError("no such package file: " + path)
    return key, url, path


def key_is_encrypted(secret_key):
    """Whether a minisign secret-key file is protected by a passphrase."""
    try:
        with open(secret_key) as f:
            lines = f.read().splitlines()
        blob = base64.b64decode(lines[1], validate=True)
    except (OSError, IndexError, binascii.Error, UnicodeDecodeError) as e:
        raise ReleaseError("not a minisign secret key: %s (%s)" % (secret_key, e))
    if len(blob) < 4 or blob[:2] != b"Ed":
        raise ReleaseError("not a minisign secret key: " + secret_key)
    return blob[2:4] != b"\0\0"


def read_passphrase(secret_key):
    """The key's passphrase, asked once; None for a key without one."""
    if not key_is_encrypted(secret_key):
        return None
    prompt = "Passphrase of %s: " % secret_key
    if sys.stdin.isatty():
        return getpass.getpass(prompt)
    line = sys.stdin.readline()
    if not line:
        raise ReleaseError("the secret key has a passphrase, and standard input gave none")
    return line.rstrip("\n")


def public_key_file(public_key, folder):
    """A minisign public-key file for `public_key`, which is one already or its base64 form."""
    with open(public_key, "rb") as f:
        data = f.read()
    if data.startswith(b"untrusted comment:"):
        return public_key
    try:
        decoded = base64.b64decode(data.strip(), validate=True)
    except binascii.Error:
        raise ReleaseError("not a minisign public key (nor its base64 form): " + public_key)
    path = os.path.join(folder, "public.key")
    with open(path, "wb") as f:
        f.write(decoded)
    return path


def sign(path, version, secret_key, passphrase, public_key, timestamp, signature_out=None):
    """Signs `path` and, given a public key, checks the signature with it; answers the
    signature file's bytes. With `signature_out` the signature file is also written there."""
    with tempfile.TemporaryDirectory() as tmp:
        sig = os.path.join(tmp, "package.minisig")
        comment = trusted_comment(path, version, timestamp)
        signed = subprocess.run(
            ["minisign", "-S", "-s", secret_key, "-m", path, "-x", sig, "-t", comment],
            input=(passphrase + "\n") if passphrase is not None else "",
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        )
        if signed.returncode != 0:
            raise ReleaseError("minisign could not sign %s: %s" % (path, signed.stderr.strip()))
        if public_key:
            pub = public_key_file(public_key, tmp)
            verified = subprocess.run(
                ["minisign", "-V", "-q", "-p", pub, "-m", path, "-x", sig],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            )
            if verified.returncode != 0:
                raise ReleaseError("the signature of %s does not verify with %s (is the secret "
                                   "key the one of that public key?): %s"
                                   % (path, public_key, verified.stderr.strip()))
        with open(sig, "rb") as f:
            data = f.read()
    if signature_out:
        with open(signature_out, "wb") as f:
            f.write(data)
    return data


def check_key_pair(secret_key, passphrase, public_key):
    """Fails early, before any build, when the key pair or the passphrase is wrong."""
    with tempfile.TemporaryDirectory() as tmp:
        probe = os.path.join(tmp, "probe")
        with open(probe, "w") as f:
            f.write("probe\n")
        sign(probe, "0.0.0", secret_key, passphrase, public_key, int(time.time()))


def pub_date_now():
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    return now.isoformat().replace("+00:00", "Z")


def check_pub_date(pub_date):
    try:
        datetime.datetime.fromisoformat(pub_date.replace("Z", "+00:00").replace("z", "+00:00"))
    except ValueError:
        raise ReleaseError("not an RFC 3339 time: " + pub_date)
    if not RFC3339.match(pub_date):
        raise ReleaseError("not an RFC 3339 time: " + pub_date)


def make_manifest(version, notes, pub_date, platforms, secret_key, passphrase, public_key,
                  signatures_dir=None):
    """`platforms`: (key, url, path) triples. Answers the manifest's text."""
    timestamp = int(time.time())
    entries = {}
    for key, url, path in platforms:
        if key in entries:
            raise ReleaseError("platform given twice: " + key)
        out = None
        if signatures_dir:
            out = os.path.join(signatures_dir, os.path.basename(path) + ".minisig")
        sig = sign(path, version, secret_key, passphrase, public_key, timestamp, out)
        entries[key] = {"url": url, "signature": base64.b64encode(sig).decode("ascii")}
    manifest = {"version": version}
    if notes is not None:
        manifest["notes"] = notes
    manifest["pub_date"] = pub_date
    manifest["platforms"] = entries
    return json.dumps(manifest, indent=2) + "\n"


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--version", required=True, help="the release's semantic version, e.g. 2.1.0")
    ap.add_argument("--notes", default=None, help="release notes")
    ap.add_argument(
        "--pub-date",
        default=None,
        help="publication time in RFC 3339 form (default: now, in UTC)",
    )
    ap.add_argument("--secret-key", required=True, help="minisign secret key file")
    ap.add_argument("--public-key", default=None,
                    help="minisign public key file, or its base64 form: each signature is checked")
    ap.add_argument("--platform", action="append", required=True, help="KEY=URL:FILE")
    ap.add_argument("--signatures-dir", default=None,
                    help="also write each signature there, as <package file name>.minisig")
    ap.add_argument("--output", default="-", help="manifest file to write (default: stdout)")
    args = ap.parse_args()

    try:
        version = parse_version(args.version)
        pub_date = args.pub_date if args.pub_date is not None else pub_date_now()
        check_pub_date(pub_date)
        platforms = [parse_platform(p) for p in args.platform]
        passphrase = read_passphrase(args.secret_key)
        text = make_manifest(version, args.notes, pub_date, platforms, args.secret_key,
                             passphrase, args.public_key, args.signatures_dir)
    except ReleaseError as e:
        fail(str(e))
    if args.output == "-":
        sys.stdout.write(text)
    else:
        write_atomically(args.output, text)


if __name__ == "__main__":
    main()
