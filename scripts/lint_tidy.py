#!/usr/bin/env python3
"""clang-tidy over the product code, in parallel, remembering what passed.

Usage: lint_tidy.py BUILD_DIR FOLDER...

Checks every source file under the FOLDERs that BUILD_DIR/compile_commands.json compiles (the
Windows forms of the platform parts are not compiled on Linux and so not checked here). A full
run parses every file with the whole standard library and, for the desktop backend, GTK and
WebKit: minutes of CPU time. So a file that passed is remembered by a hash of what clang-tidy
would read (the preprocessed file, its compile command, .clang-tidy and the clang-tidy version),
in BUILD_DIR/lint-tidy/; it is checked again only when one of those changes. Findings are never
remembered: a file with findings is checked on every run until it is clean.
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys

TIDY = "clang-tidy"


def preprocess_command(entry):
    # The file's own compile command, stopped after the preprocessor, to stdout.
    args = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg == "-o":
            skip = True
            continue
        if arg == "-c":
            continue
        out.append(arg)
    return out + ["-E", "-o", "-"]


def check(entry, salt, cache_dir, build_dir):
    source = entry["file"]
    pre = subprocess.run(preprocess_command(entry), cwd=entry["directory"], capture_output=True)
    key = None
    if pre.returncode == 0:
        digest = hashlib.sha256(salt)
        digest.update(entry.get("command", " ".join(entry.get("arguments", []))).encode())
        digest.update(pre.stdout)
        key = os.path.join(cache_dir, digest.hexdigest())
        if os.path.exists(key):
            return source, True, "", True
    tidy = subprocess.run([TIDY, "-p", build_dir, "--quiet", source], capture_output=True,
                          text=True)
    findings = "\n".join(line for line in (tidy.stdout + tidy.stderr).splitlines()
                         if line and not line.endswith("warnings generated."))
    clean = tidy.returncode == 0 and "warning:" not in tidy.stdout
    if clean and key:
        open(key, "w").close()
    return source, clean, findings, False


def main():
    build_dir, folders = sys.argv[1], sys.argv[2:]
    root = os.getcwd()
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    prefixes = tuple(os.path.join(root, folder) + os.sep for folder in folders)
    chosen, seen = [], set()
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if source.startswith(prefixes) and source not in seen:
            seen.add(source)
            chosen.append(dict(entry, file=source))
    if not chosen:
        sys.exit("lint: no product sources in %s/compile_commands.json" % build_dir)

    version = subprocess.run([TIDY, "--version"], capture_output=True, text=True).stdout
    with open(".clang-tidy", "rb") as f:
        salt = version.encode() + f.read()
    cache_dir = os.path.join(build_dir, "lint-tidy")
    os.makedirs(cache_dir, exist_ok=True)

    failed, remembered = [], 0
    jobs = int(os.environ.get("LINT_JOBS", os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        runs = [pool.submit(check, e, salt, cache_dir, build_dir) for e in chosen]
        for run in concurrent.futures.as_completed(runs):
            source, clean, findings, cached = run.result()
            remembered += cached
            if not clean:
                failed.append(os.path.relpath(source, root))
                print(findings, flush=True)
    print("lint: clang-tidy checked %d files (%d unchanged since they passed), %d with findings"
          % (len(chosen), remembered, len(failed)))
    if failed:
        print("lint: findings in " + ", ".join(sorted(failed)), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
