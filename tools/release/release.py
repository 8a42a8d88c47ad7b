#!/usr/bin/python3
"""Makes a release: builds the packages, signs them and writes the update manifest.

Usage (from anywhere; the repository is the one holding this script):
  tools/release/release.py --secret-key /root/zelvio-release-2026.key [--notes TEXT]
      [--public-key FILE] [--base-url URL] [--platform KEY=URL:FILE]... [--out DIR]
      [--package DEB] [--windows-packages DIR | --no-windows]

0. Refuses to run with the test-only variables of scripts/package.sh in its environment
   (ZELVIO_PACKAGE_PUBKEY, ZELVIO_PACKAGE_VERSION, ZELVIO_PACKAGE_OUT): a package built with a
   leftover one would trust a test key or claim another version.

1. Asks for the secret key's passphrase once (a key without one asks nothing; when standard
   input is not a terminal, its first line is the passphrase) and checks, before building, that
   the key signs what the public key verifies. The public key defaults to app/updater.pub.b64,
   the key the program trusts.
2. Builds the Debian package with scripts/package.sh (or takes the one --package names), and
   checks that the program in it trusts exactly the public key: an updater that trusts another
   key would refuse every later release, or accept someone else's. Builds the Windows packages
   with scripts/package-windows.sh (the setup program zelvio-drive_<version>_x64-setup.exe and
   the Windows Installer package zelvio-drive_<version>_x64.msi); --windows-packages DIR takes
   those two, of the same version, from DIR instead, and --no-windows leaves them out.
3. Signs each with minisign, with the trusted comment
   "timestamp:<seconds since 1970>\\tfile:<package file name>\\tversion:<version>"
   (see make_manifest.py), and writes into DIR (default build/dist/<version>): the packages,
   their signatures <package>.minisig and latest.json with the entries "linux-x86_64-deb",
   "windows-x86_64-nsis" (the setup program), "windows-x86_64-msi" (the Windows Installer
   package) and "windows-x86_64" (the setup program again: the entry a Windows build looks for
   when no entry names its installer kind), plus an entry, signed the same way, for each
   --platform given (the file copied into DIR too).
Each package's address is BASE-URL/<package file name>; BASE-URL defaults to the release folder
beside the configured update manifest: .../releases/latest/download/latest.json gives
.../releases/download/v<version>. Upload everything in DIR; latest.json goes to the manifest's
address.
"""
import argparse
import io
import os
import shutil
import subprocess
import sys
import tarfile

import make_manifest as mm
import public_key as pk

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LATEST_SUFFIX = "/releases/latest/download/latest.json"
# scripts/package.sh's switches for the tests; never part of a release.
TEST_ONLY_VARIABLES = ("ZELVIO_PACKAGE_PUBKEY", "ZELVIO_PACKAGE_VERSION", "ZELVIO_PACKAGE_OUT")
PROGRAM_IN_PACKAGE = "./usr/bin/zelvio-drive"


def check_environment(environ):
    """Refuses the test-only variables of scripts/package.sh, set to anything (empty too)."""
    found = [name for name in TEST_ONLY_VARIABLES if name in environ]
    if found:
        raise mm.ReleaseError("the test-only variable%s %s %s set; a release is built without "
                              "them" % ("s" if len(found) > 1 else "", ", ".join(found),
                                        "are" if len(found) > 1 else "is"))


def embedded_key(public_key):
    """The form of the public key that the build embeds in the program (app/updater.pub.b64)."""
    with open(public_key) as f:
        text = f.read()
    if text.startswith("untrusted comment:"):
        try:
            return pk.embedded_form(text)
        except ValueError as e:
            raise mm.ReleaseError("%s: %s" % (public_key, e))
    return text.strip()


def program_of(deb):
    """The bytes of the program in the package."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        try:
            member = t.extractfile(PROGRAM_IN_PACKAGE)
        except KeyError:
            member = None
        if member is None:
            raise mm.ReleaseError("the package holds no program at " + PROGRAM_IN_PACKAGE[1:])
        return member.read()


def check_embedded_key(deb, public_key):
    """The program in the package must trust the release's public key."""
    key = embedded_key(public_key)
    if not key or key.encode("ascii") not in program_of(deb):
        raise mm.ReleaseError("the program in %s does not trust the public key %s: it was built "
                              "with another key" % (os.path.basename(deb), public_key))


def build_package():
    """Runs scripts/package.sh, showing its output; answers the package's path."""
    proc = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "package.sh")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    last = ""
    for line in proc.stdout:
        sys.stderr.write(line)
        if line.strip():
            last = line.strip()
    if proc.wait() != 0:
        raise mm.ReleaseError("scripts/package.sh failed")
    if not last.endswith(".deb") or not os.path.isfile(last):
        raise mm.ReleaseError("scripts/package.sh named no package: " + last)
    return last


def build_windows_packages():
    """Runs scripts/package-windows.sh; answers the setup program's and the .msi's paths."""
    proc = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "package-windows.sh")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    lines = []
    for line in proc.stdout:
        sys.stderr.write(line)
        if line.strip():
            lines.append(line.strip())
    if proc.wait() != 0:
        raise mm.ReleaseError("scripts/package-windows.sh failed")
    if len(lines) < 2:
        raise mm.ReleaseError("scripts/package-windows.sh named no packages")
    return lines[-2], lines[-1]


def windows_packages_in(folder, version):
    """The setup program and the .msi of `version` in `folder`."""
    found = []
    for name in ("zelvio-drive_%s_x64-setup.exe" % version, "zelvio-drive_%s_x64.msi" % version):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            raise mm.ReleaseError("no %s in %s (the Windows packages must be of version %s)"
                                  % (name, folder, version))
        found.append(path)
    return tuple(found)


def windows_version(setup):
    """The version a setup program's file name carries: zelvio-drive_<version>_x64-setup.exe."""
    name = os.path.basename(setup)
    prefix, suffix = "zelvio-drive_", "_x64-setup.exe"
    if not (name.startswith(prefix) and name.endswith(suffix)):
        raise mm.ReleaseError("not a setup program's name: " + name)
    return name[len(prefix):-len(suffix)]


def package_version(deb):
    return subprocess.run(["dpkg-deb", "-f", deb, "Version"], check=True, capture_output=True,
                          text=True).stdout.strip()


def default_base_url(version):
    cache = os.path.join(ROOT, "build", "release", "CMakeCache.txt")
    with open(cache) as f:
        for line in f:
            if line.startswith("ZELVIO_UPDATE_ENDPOINT:"):
                endpoint = line.split("=", 1)[1].strip()
                if endpoint.endswith(LATEST_SUFFIX):
                    return endpoint[: -len(LATEST_SUFFIX)] + "/releases/download/v" + version
                raise mm.ReleaseError("the update manifest address %s is not of the form "
                                      "...%s: give --base-url" % (endpoint, LATEST_SUFFIX))
    raise mm.ReleaseError("no ZELVIO_UPDATE_ENDPOINT in " + cache)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--secret-key", required=True, help="minisign secret key file")
    ap.add_argument("--public-key", default=os.path.join(ROOT, "app", "updater.pub.b64"),
                    help="the public key the signatures must verify with "
                         "(default: app/updater.pub.b64)")
    ap.add_argument("--notes", default=None, help="release notes")
    ap.add_argument("--pub-date", default=None,
                    help="publication time in RFC 3339 form (default: now, in UTC)")
    ap.add_argument("--base-url", default=None, help="https folder the package is published in")
    ap.add_argument("--platform", action="append", default=[],
                    help="another package for the manifest: KEY=URL:FILE")
    ap.add_argument("--out", default=None, help="output folder (default: build/dist/<version>)")
    ap.add_argument("--package", default=None,
                    help="release this package, built earlier by scripts/package.sh, instead "
                         "of building one")
    windows = ap.add_mutually_exclusive_group()
    windows.add_argument("--windows-packages", default=None,
                         help="take the Windows packages from this folder instead of building")
    windows.add_argument("--no-windows", action="store_true",
                         help="a release without the Windows packages")
    args = ap.parse_args()

    try:
        check_environment(os.environ)
        extra = [mm.parse_platform(p) for p in args.platform]
        pub_date = args.pub_date if args.pub_date is not None else mm.pub_date_now()
        mm.check_pub_date(pub_date)
        passphrase = mm.read_passphrase(args.secret_key)
        mm.check_key_pair(args.secret_key, passphrase, args.public_key)

        deb = os.path.abspath(args.package) if args.package else build_package()
        check_embedded_key(deb, args.public_key)
        version = mm.parse_version(package_version(deb))
        if args.no_windows:
            setup = msi = None
        elif args.windows_packages:
            setup, msi = windows_packages_in(args.windows_packages, version)
        else:
            setup, msi = build_windows_packages()
            if windows_version(setup) != version:
                raise mm.ReleaseError("the Windows packages are of version %s, the Debian package "
                                      "of %s" % (windows_version(setup), version))
        base_url = (args.base_url or default_base_url(version)).rstrip("/")
        if not base_url.startswith("https://"):
            raise mm.ReleaseError("the base address must be an https URL: " + base_url)
        out = os.path.abspath(args.out or os.path.join(ROOT, "build", "dist", version))
        os.makedirs(out, exist_ok=True)

        def entry(key, path):
            return (key, base_url + "/" + os.path.basename(path), path)
        own = [entry("linux-x86_64-deb", deb)]
        if setup:
            own += [entry("windows-x86_64-nsis", setup), entry("windows-x86_64-msi", msi),
                    entry("windows-x86_64", setup)]
        platforms = []
        for key, url, path in own + extra:
            copy = os.path.join(out, os.path.basename(path))
            if os.path.abspath(path) != copy:
                shutil.copyfile(path, copy)
            platforms.append((key, url, copy))
        text = mm.make_manifest(version, args.notes, pub_date, platforms, args.secret_key,
                                passphrase, args.public_key, signatures_dir=out)
        mm.write_atomically(os.path.join(out, "latest.json"), text)
    except mm.ReleaseError as e:
        mm.fail(str(e))
    except (OSError, subprocess.CalledProcessError) as e:
        mm.fail(str(e))
    print("Release %s in %s:" % (version, out))
    for name in sorted(os.listdir(out)):
        print("  " + name)


if __name__ == "__main__":
    main()
