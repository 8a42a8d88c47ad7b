#!/usr/bin/python3
"""Signs release packages and writes the update manifest (latest.json) that names them.

Example:
  tools/release/make_manifest.py --version 2.1.0 --notes "Fixes and improvements" \\
      --secret-key /root/zelvio-release.key \\
      --platform linux-x86_64-deb=https://downloads.example/zelvio-drive_2.1.0_amd64.deb:dist/zelvio-drive_2.1.0_amd64.deb \\
      --output latest.json

Each --platform is KEY=URL:FILE: the platform key the application looks for ("linux-x86_64-deb",
"linux-x86_64", "windows-x86_64-nsis", ...), the https address the package will be published
at, and the local package file. The file is signed with minisign (a pre-hashed signature, with
a trusted comment naming the file and the version), the signature is checked against the public
key, and the base64 of the whole signature file goes into the manifest. Upload the packages and
the manifest to the release host afterwards; the application fetches the manifest from the
address fixed at build time (ZELVIO_UPDATE_ENDPOINT).
"""
import argparse
import base64
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(-((0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(\.(0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
    r"(\+([0-9a-zA-Z-]+(\.[0-9a-zA-Z-]+)*))?$"
)
PLATFORM_KEY = re.compile(r"^[a-z0-9_]+-[a-z0-9_]+(-[a-z0-9]+)?$")


def fail(message):
    print("make_manifest: " + message, file=sys.stderr)
    sys.exit(2)


def parse_platform(text):
    key, sep, rest = text.partition("=")
    if not sep or not PLATFORM_KEY.match(key):
        fail("--platform must be KEY=URL:FILE with a key like linux-x86_64-deb: " + text)
    # The URL itself holds colons ("https://host:port/..."); the file follows the last one.
    url, sep, path = rest.rpartition(":")
    if not sep or not url.startswith("https://"):
        fail("the package address must be an https URL: " + text)
    if not os.path.isfile(path):
        fail("no such package file: " + path)
    return key, url, path


def sign(path, version, secret_key, public_key):
    with tempfile.TemporaryDirectory() as tmp:
        sig = os.path.join(tmp, "package.minisig")
        comment = "file:%s\tversion:%s" % (os.path.basename(path), version)
        subprocess.run(
            ["minisign", "-S", "-s", secret_key, "-m", path, "-x", sig, "-t", comment],
            check=True,
        )
        if public_key:
            subprocess.run(
                ["minisign", "-V", "-q", "-p", public_key, "-m", path, "-x", sig], check=True
            )
        with open(sig, "rb") as f:
            return base64.b64encode(f.read()).decode("ascii")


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
    ap.add_argument(
        "--public-key", default=None, help="minisign public key file: each signature is checked"
    )
    ap.add_argument("--platform", action="append", required=True, help="KEY=URL:FILE")
    ap.add_argument("--output", default="-", help="manifest file to write (default: stdout)")
    args = ap.parse_args()

    version = args.version[1:] if args.version.startswith("v") else args.version
    if not SEMVER.match(version):
        fail("not a semantic version: " + args.version)
    pub_date = args.pub_date
    if pub_date is None:
        now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        pub_date = now.isoformat().replace("+00:00", "Z")
    else:
        try:
            datetime.datetime.fromisoformat(pub_date.replace("Z", "+00:00"))
        except ValueError:
            fail("not an RFC 3339 time: " + pub_date)
        if not re.match(r"^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$",
                        pub_date):
            fail("not an RFC 3339 time: " + pub_date)

    platforms = {}
    for text in args.platform:
        key, url, path = parse_platform(text)
        if key in platforms:
            fail("platform given twice: " + key)
        platforms[key] = {"url": url, "signature": sign(path, version, args.secret_key,
                                                        args.public_key)}

    manifest = {"version": version}
    if args.notes is not None:
        manifest["notes"] = args.notes
    manifest["pub_date"] = pub_date
    manifest["platforms"] = platforms
    text = json.dumps(manifest, indent=2) + "\n"
    if args.output == "-":
        sys.stdout.write(text)
    else:
        tmp = args.output + ".tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, args.output)


if __name__ == "__main__":
    main()
