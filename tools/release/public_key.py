#!/usr/bin/python3
"""Writes the form of a minisign public key that the build embeds (app/updater.pub.b64).

Usage: tools/release/public_key.py KEY.pub > app/updater.pub.b64

KEY.pub is the public-key file `minisign -G` wrote. The output is one line: the base64 of the
key file rewritten in its fixed 114-byte form, two lines of which the first names the key id in
16 hexadecimal digits:

  untrusted comment: minisign public key: <KEY ID>
  <the key's base64 line>

(minisign versions differ in how they write that first line; the comment is not part of what a
signature proves.)
"""
import base64
import binascii
import sys


def embedded_form(pub_file_text):
    lines = pub_file_text.splitlines()
    if len(lines) < 2 or not lines[0].startswith("untrusted comment:"):
        raise ValueError("not a minisign public-key file")
    try:
        blob = base64.b64decode(lines[1], validate=True)
    except binascii.Error:
        raise ValueError("the key line is not base64")
    if len(blob) != 42 or blob[:2] != b"Ed":
        raise ValueError("not an Ed25519 minisign public key")
    key_id = int.from_bytes(blob[2:10], "little")
    text = "untrusted comment: minisign public key: %016X\n%s\n" % (key_id, lines[1])
    return base64.b64encode(text.encode("ascii")).decode("ascii")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        with open(sys.argv[1]) as f:
            print(embedded_form(f.read()))
    except (OSError, ValueError) as e:
        sys.exit("public_key.py: %s: %s" % (sys.argv[1], e))


if __name__ == "__main__":
    main()
