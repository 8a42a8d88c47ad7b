#!/usr/bin/python3
"""Makes the two Windows packages of one build from Debian's tools.

Usage: packaging/windows/make_packages.py --program EXE --licenses DIR --version VERSION
           --out DIR [--dll FILE]... [--dll-if-present FILE]...

Writes DIR/zelvio-drive_<version>_x64-setup.exe (the setup program, makensis) and
DIR/zelvio-drive_<version>_x64.msi (the Windows Installer package, wixl). Both install, for the
current user only, the program as zelvio-drive.exe, the given DLLs beside it and the licence
folder as licenses\\, with a Start-menu entry and an uninstall entry. Prints the two paths.

What is installed is staged first (DIR/stage), and the lists of files both package recipes
carry are made from that folder, so the uninstallers remove exactly what was installed and
nothing else of the folder the user may have chosen.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PRODUCT = "zelvio-drive"
ICON = os.path.join(ROOT, "app", "icons", "icon.ico")
# Stable for every release: it is how a newer Windows Installer package finds the older
# installed one and replaces it.
UPGRADE_CODE = "6B0E5C1A-3D4F-4E8B-9A27-5C1D0F2E7B43"
# The namespace the component GUIDs are derived from (a component keeps its GUID across
# releases as long as its path stays the same, as the Windows Installer's rules ask).
COMPONENT_NAMESPACE = uuid.UUID("0C6F4A52-8E1B-4D7A-B3F9-2A4E6D8C1B05")
SEMVER_CORE = re.compile(r"^(\d+)\.(\d+)\.(\d+)")


class PackageError(Exception):
    pass


def stage(out, program, dlls, licenses):
    """Copies what is installed into out/stage; answers the folder."""
    folder = os.path.join(out, "stage")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copyfile(program, os.path.join(folder, PRODUCT + ".exe"))
    for dll in dlls:
        shutil.copyfile(dll, os.path.join(folder, os.path.basename(dll)))
    if licenses:
        shutil.copytree(licenses, os.path.join(folder, "licenses"))
    return folder


def staged_files(folder):
    """(relative folder, file name) of every staged file, in a fixed order."""
    found = []
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        rel = os.path.relpath(dirpath, folder)
        rel = "" if rel == "." else rel
        for name in sorted(filenames):
            found.append((rel, name))
    return found


def win(rel):
    return rel.replace("/", "\\")


def nsis_lists(folder, files, out):
    """The install and remove commands of the setup program, as two files to include."""
    install = []
    remove = []
    current = None
    for rel, name in files:
        if rel != current:
            install.append('SetOutPath "$INSTDIR%s"' % ("\\" + win(rel) if rel else ""))
            current = rel
        install.append('File "/oname=%s" "%s"' % (name, os.path.join(folder, rel, name)))
        remove.append('Delete "$INSTDIR\\%s"' % win(os.path.join(rel, name)))
    install.append('SetOutPath "$INSTDIR"')
    # Folders deepest first; RMDir without /r removes a folder only when it is empty.
    dirs = sorted({rel for rel, _ in files if rel}, key=lambda d: (-d.count("/"), d))
    parents = set()
    for d in dirs:
        p = d
        while "/" in p:
            p = p.rsplit("/", 1)[0]
            parents.add(p)
    for d in sorted(set(dirs) | parents, key=lambda d: (-d.count("/"), d)):
        remove.append('RMDir "$INSTDIR\\%s"' % win(d))
    files_nsh = os.path.join(out, "files.nsh")
    unfiles_nsh = os.path.join(out, "unfiles.nsh")
    with open(files_nsh, "w") as f:
        f.write("\n".join(install) + "\n")
    with open(unfiles_nsh, "w") as f:
        f.write("\n".join(remove) + "\n")
    return files_nsh, unfiles_nsh


def make_setup(folder, files, version, out):
    files_nsh, unfiles_nsh = nsis_lists(folder, files, out)
    setup = os.path.join(out, "%s_%s_x64-setup.exe" % (PRODUCT, version))
    core = SEMVER_CORE.match(version)
    cmd = ["makensis", "-V2", "-INPUTCHARSET", "UTF8",
           "-DVERSION=" + version, "-DNUMERIC_VERSION=" + ".".join(core.groups()),
           "-DFILES_NSH=" + files_nsh, "-DUNFILES_NSH=" + unfiles_nsh,
           "-DICON=" + ICON, "-DOUTFILE=" + setup, os.path.join(HERE, "installer.nsi")]
    run(cmd, "makensis")
    return setup


def xml_attr(text):
    return (text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
            .replace(">", "&gt;"))


def ident(prefix, rel):
    """A Windows Installer identifier for a path: letters, digits, dots and underscores."""
    digest = hashlib.sha1(rel.encode("utf-8")).hexdigest()[:16]
    return "%s_%s" % (prefix, digest)


def make_wxs(folder, files, version, out):
    """The Windows Installer recipe for wixl."""
    core = ".".join(SEMVER_CORE.match(version).groups())
    dirs = {"": "INSTALLDIR"}
    for rel, _ in files:
        parts = rel.split("/") if rel else []
        for i in range(1, len(parts) + 1):
            sub = "/".join(parts[:i])
            dirs.setdefault(sub, ident("dir", sub))
    children = {}
    for d in dirs:
        if d:
            parent = d.rsplit("/", 1)[0] if "/" in d else ""
            children.setdefault(parent, []).append(d)
    by_dir = {}
    for rel, name in files:
        by_dir.setdefault(rel, []).append(name)

    components = []
    lines = []

    def component(rel, name):
        path = (rel + "/" + name) if rel else name
        cid = ident("cmp", path)
        fid = "MainExe" if path == PRODUCT + ".exe" else ident("fil", path)
        guid = str(uuid.uuid5(COMPONENT_NAMESPACE, path)).upper()
        components.append(cid)
        return ('<Component Id="%s" Guid="%s" Win64="yes">'
                '<File Id="%s" Name="%s" Source="%s" KeyPath="yes"/></Component>'
                % (cid, guid, fid, xml_attr(name),
                   xml_attr(os.path.relpath(os.path.join(folder, path), out))))

    def emit(d, depth):
        pad = "  " * depth
        for name in by_dir.get(d, []):
            lines.append(pad + component(d, name))
        for sub in sorted(children.get(d, [])):
            lines.append(pad + '<Directory Id="%s" Name="%s">'
                         % (dirs[sub], xml_attr(sub.rsplit("/", 1)[-1])))
            emit(sub, depth + 1)
            lines.append(pad + "</Directory>")

    emit("", 7)
    refs = "\n".join('      <ComponentRef Id="%s"/>' % c for c in components)
    text = open(os.path.join(HERE, "zelvio-drive.wxs.in"), encoding="utf-8").read()
    text = (text.replace("@VERSION@", core).replace("@UPGRADE_CODE@", UPGRADE_CODE)
            .replace("@ICON@", "icon.ico").replace("@FILES@", "\n".join(lines))
            .replace("@COMPONENT_REFS@", refs).replace("@DISPLAY_VERSION@", version))
    wxs = os.path.join(out, "zelvio-drive.wxs")
    with open(wxs, "w", encoding="utf-8") as f:
        f.write(text)
    return wxs


def make_msi(folder, files, version, out):
    wxs = make_wxs(folder, files, version, out)
    shutil.copyfile(ICON, os.path.join(out, "icon.ico"))
    msi = os.path.join(out, "%s_%s_x64.msi" % (PRODUCT, version))
    # wixl reads the sources by paths relative to the folder it runs in.
    run(["wixl", "--arch", "x64", "-o", msi, wxs], "wixl", cwd=out)
    # The older version is removed right after InstallValidate, before the newer one's files
    # are written; wixl puts RemoveExistingProducts last, where it would run after the new
    # program was started again.
    run(["msibuild", msi, "-q", "UPDATE `InstallExecuteSequence` SET `Sequence` = 1410 "
         "WHERE `Action` = 'RemoveExistingProducts'"], "msibuild")
    return msi


def run(cmd, what, cwd=None):
    done = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise PackageError("%s failed:\n%s" % (what, done.stdout))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--program", required=True, help="the program (installed as zelvio-drive.exe)")
    ap.add_argument("--dll", action="append", default=[], help="a DLL installed beside it")
    ap.add_argument("--dll-if-present", action="append", default=[],
                    help="a DLL installed beside it when the file exists")
    ap.add_argument("--licenses", default=None, help="the licence folder (installed as licenses)")
    ap.add_argument("--version", required=True, help="the release's version, e.g. 2.0.6")
    ap.add_argument("--out", required=True, help="output folder")
    args = ap.parse_args()
    try:
        if not SEMVER_CORE.match(args.version):
            raise PackageError("not a version: " + args.version)
        dlls = args.dll + [d for d in args.dll_if_present if os.path.isfile(d)]
        for path in [args.program] + dlls:
            if not os.path.isfile(path):
                raise PackageError("no such file: " + path)
        if args.licenses and not os.path.isdir(args.licenses):
            raise PackageError("no such folder: " + args.licenses)
        out = os.path.abspath(args.out)
        os.makedirs(out, exist_ok=True)
        folder = stage(out, args.program, dlls, args.licenses)
        files = staged_files(folder)
        setup = make_setup(folder, files, args.version, out)
        msi = make_msi(folder, files, args.version, out)
    except (PackageError, OSError) as e:
        sys.exit("make_packages.py: %s" % e)
    print(setup)
    print(msi)


if __name__ == "__main__":
    main()
