#!/usr/bin/env python3
"""Zelvio Drive against a bare WebKitGTK window, in one run: first paint, memory, CPU.

    tests/run-x11.sh python3 bench/run.py <build dir> [--runs N] [--idle S] [--settle S]
    tests/run-x11.sh python3 bench/run.py <build dir> --busy MINUTES

Both programs are started in turns (bare, ours, bare, ours, ...) so that whatever else loads the
machine hits both alike, each with a fresh profile (its own empty HOME and XDG folders). Both do
the same job: show the loading page, then open the service's start address. The service's hosts
resolve to a loopback port that completes the TLS handshake (a throw-away authority trusted in
the namespace) and never answers the request (a private mount namespace with its own /etc/hosts
and certificate bundle; needs root), so both keep showing the loading page with the service's
load pending: a handshake that never completed would end in a failed load after about 10 s, and
the error page's load would be counted as idle cost.

Figures, per run and as medians with the same-run ratio or difference:
  - first paint: from exec to the first frame with the page's background (#f5f5f7) on screen,
    polled every millisecond by bench/paint_probe;
  - unique memory (USS: private clean + private dirty) and PSS of the process tree (the UI
    process and the engine's network and web processes), `settle` seconds after the paint;
  - CPU (utime + stime of the process tree) in the `settle` seconds after the paint and in the
    `idle` seconds after that;
  - the same per process.
The idle-cost goals are checked against the medians; the load average before and after the
run is printed, since absolute figures on a shared machine are noisy.

With --busy the port answers every request with bench/busy_page.html (1,000 nodes rewritten
every animation frame) and each program, ours first, stays on it for MINUTES while the memory of
its tree is sampled every 5 s; each minute's figure is the median (per process, summed) of its last
30 s of samples, and its floor the lowest total of those samples. The goal is ours within 5 % of
its figure after the first minute; since the engine's own heap fills and swings on such a page in
the bare window as well, the growth of ours's floor beyond the bare window's is printed too.
"""

import argparse
import os
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HOSTS = ["www.zelvio.com", "www.zelvio.com.cn", "downloads.zelvio.app"]
PAGE_COLOUR = "f5f5f7"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
TICK = os.sysconf("SC_CLK_TCK")


# ---------------------------------------------------------------- processes


def proc_table():
    """pid -> (ppid, comm, cpu seconds) of every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # comm may hold spaces and parentheses: split after the last ')'.
        comm = stat[stat.index("(") + 1 : stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2 :].split()
        ppid = int(fields[1])
        cpu = (int(fields[11]) + int(fields[12])) / TICK
        table[int(name)] = (ppid, comm, cpu)
    return table


def tree(root, table):
    """The root and all its descendants."""
    out = {root} if root in table else set()
    grew = True
    while grew:
        grew = False
        for pid, (ppid, _, _) in table.items():
            if ppid in out and pid not in out:
                out.add(pid)
                grew = True
    return out


def role(comm, pid, root):
    if pid == root:
        return "ui"
    if "Network" in comm:
        return "network"
    if "WebProc" in comm or "WebKitWeb" in comm:
        return "web"
    return "other"


def memory_kb(pid):
    """(uss, pss) in kB from smaps_rollup; zeros if the process is gone."""
    vals = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                    vals[parts[0][:-1]] = int(parts[1])
    except OSError:
        return 0, 0
    uss = vals.get("Private_Clean", 0) + vals.get("Private_Dirty", 0)
    return uss, vals.get("Pss", 0)


def cpu_by_role(root):
    table = proc_table()
    out = {}
    for pid in tree(root, table):
        _, comm, cpu = table[pid]
        r = role(comm, pid, root)
        out[r] = out.get(r, 0.0) + cpu
    return out


def memory_by_role(root):
    table = proc_table()
    out = {}
    for pid in tree(root, table):
        r = role(table[pid][1], pid, root)
        uss, pss = memory_kb(pid)
        u, p = out.get(r, (0, 0))
        out[r] = (u + uss, p + pss)
    return out


def diff(after, before):
    return {k: after.get(k, 0.0) - before.get(k, 0.0) for k in set(after) | set(before)}


# ---------------------------------------------------------------- one run


def fresh_env(work, tag):
    home = tempfile.mkdtemp(prefix=f"{tag}-", dir=work)
    env = dict(os.environ)
    env["HOME"] = home
    for var, sub in [("XDG_DATA_HOME", ".local/share"), ("XDG_CONFIG_HOME", ".config"),
                     ("XDG_CACHE_HOME", ".cache")]:
        env[var] = os.path.join(home, sub)
        os.makedirs(env[var], exist_ok=True)
    return env


def stop(proc):
    """Ends the process and waits until its whole tree is gone, so runs never overlap."""
    members = tree(proc.pid, proc_table())
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        alive = [p for p in members if os.path.exists(f"/proc/{p}")]
        if not alive:
            return
        time.sleep(0.1)
    for p in alive:
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass


def measure(cmd, env, build, settle, idle):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    probe = subprocess.run(
        [os.path.join(build, "bench", "paint_probe"), "300", "300", PAGE_COLOUR,
         str(start * 1000.0), "30000"], capture_output=True, text=True)
    try:
        paint_ms = float(probe.stdout.strip()) if probe.returncode == 0 else float("nan")
        cpu0 = cpu_by_role(proc.pid)
        time.sleep(settle)
        cpu1 = cpu_by_role(proc.pid)
        mem = memory_by_role(proc.pid)
        time.sleep(idle)
        cpu2 = cpu_by_role(proc.pid)
    finally:
        stop(proc)
    return {"paint_ms": paint_ms, "mem": mem, "cpu_settle": diff(cpu1, cpu0),
            "cpu_idle": diff(cpu2, cpu1)}


def busy_run(cmd, env, minutes, every=5.0, window=30.0):
    """Starts a program on the busy page and samples the tree's memory every `every` seconds;
    yields once a minute (minute, memory by role, the lowest total USS of the window, CPU of
    that minute by role), where each memory
    figure is the median of the samples of the last `window` seconds: the page's garbage makes
    the web process's memory saw up and down by tens of MiB between collections, and a single
    sample would mostly measure where in that cycle it fell."""
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start = time.monotonic()
    try:
        cpu_before = cpu_by_role(proc.pid)
        recent = []
        for minute in range(1, minutes + 1):
            while True:
                now = time.monotonic() - start
                if now >= 60.0 * minute:
                    break
                time.sleep(min(every, 60.0 * minute - now))
                if proc.poll() is not None:
                    sys.exit(f"{cmd[0]} ended with {proc.returncode} after {now:.0f} s")
                recent.append((time.monotonic() - start, memory_by_role(proc.pid)))
            recent = [(t, m) for t, m in recent if t > 60.0 * minute - window]
            mem = {}
            for k in set().union(*(m.keys() for _, m in recent)):
                mem[k] = (statistics.median(m.get(k, (0, 0))[0] for _, m in recent),
                          statistics.median(m.get(k, (0, 0))[1] for _, m in recent))
            # The lowest total of the window: where the engine's collections bring the tree back
            # to, which rises only with what is really kept.
            floor = min(total({k: v[0] for k, v in m.items()}) for _, m in recent)
            cpu = cpu_by_role(proc.pid)
            yield minute, mem, floor, diff(cpu, cpu_before)
            cpu_before = cpu
    finally:
        stop(proc)


# ---------------------------------------------------------------- the held service


def make_certificates(work):
    """A throw-away authority and a certificate for the service's hosts; answers (cert, key)."""
    ca_key, ca_crt = os.path.join(work, "bench-ca.key"), os.path.join(work, "bench-ca.crt")
    key, csr, crt = (os.path.join(work, "bench-host." + e) for e in ("key", "csr", "crt"))
    ext = os.path.join(work, "bench-host.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + h for h in HOSTS) + "\n")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=Bench CA", "-keyout", ca_key, "-out", ca_crt], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj",
                    "/CN=" + HOSTS[0], "-keyout", key, "-out", csr], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", crt], **quiet)
    return ca_crt, crt, key


RELEASE_HOST = "downloads.zelvio.app"
NOTHING_NEWER = b"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"


def request_host(head):
    """The host a request's header block names (without a port), lower-cased; "" without one."""
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"host":
            return value.strip().decode("latin-1").split(":")[0].lower()
    return ""


def hold_service(port, cert, key, page=None):
    """Accepts every connection on 127.0.0.1:port and completes the TLS handshake (the service's
    hosts are trusted through the namespace's certificate bundle). Without a page it reads the
    request and never answers: the load stays pending instead of failing when a handshake times
    out. With a page (bytes) it answers every request with it. A request to the release host is
    answered at once as the release server does when there is nothing newer (204), so the
    program's update check ends as it would on a user's machine instead of waiting on a held
    connection until its own time limit."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(64)
    held = []
    answered = [0]
    answer = None
    if page is not None:
        answer = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                  b"Cache-Control: no-store\r\nContent-Length: %d\r\n\r\n" % len(page)) + page

    def serve(conn):
        try:
            tls = context.wrap_socket(conn, server_side=True)
            held.append(tls)
            pending = b""
            while True:
                data = tls.recv(65536)
                if not data:
                    break
                pending += data
                while b"\r\n\r\n" in pending:
                    head, rest = pending.split(b"\r\n\r\n", 1)
                    if request_host(head) == RELEASE_HOST:
                        tls.sendall(NOTHING_NEWER)
                    elif answer is not None:
                        tls.sendall(answer)
                        answered[0] += 1
                    else:
                        break  # held: the request stays unanswered
                    pending = rest
        except (OSError, ssl.SSLError):
            pass

    def loop():
        while True:
            conn = s.accept()[0]
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return answered


def enter_private_hosts(work):
    """Re-runs this script in a mount namespace whose /etc/hosts sends the hosts to loopback and
    whose certificate bundle trusts a throw-away authority for them."""
    if os.environ.get("ZELVIO_BENCH_NS"):
        return
    ca_crt, _, _ = make_certificates(work)
    hosts = os.path.join(work, "bench-hosts")
    with open("/etc/hosts") as src, open(hosts, "w") as dst:
        dst.write(src.read())
        dst.write("127.0.0.1 " + " ".join(HOSTS) + "\n")
    bundle = os.path.join(work, "bench-ca-bundle.crt")
    with open(SYSTEM_BUNDLE) as src, open(ca_crt) as extra, open(bundle, "w") as dst:
        dst.write(src.read() + extra.read())
    os.environ["ZELVIO_BENCH_NS"] = "1"
    args = " ".join(f"'{a}'" for a in [sys.executable] + sys.argv)
    os.execvp("unshare", ["unshare", "-m", "--propagation", "private", "bash", "-c",
                          f"mount --bind '{hosts}' /etc/hosts && "
                          f"mount --bind '{bundle}' {SYSTEM_BUNDLE} && exec {args}"])


def start_url(build):
    """The service address the program opens first, from the build's product constants."""
    header = os.path.join(build, "generated", "zelvio", "product_constants.h")
    with open(header) as f:
        for line in f:
            if "kStartUrl" in line:
                return line.split('"')[1]
    sys.exit(f"no start address in {header}")


# ---------------------------------------------------------------- report


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def median(values):
    values = [v for v in values if v == v]  # drop NaN (no paint seen)
    return statistics.median(values) if values else float("nan")


def total(d):
    return sum(d.values())


def mib(kb):
    return kb / 1024.0


def busy(minutes, work, programs, answered):
    """Each program in turn on the busy page: memory once a minute, and whether it stays within
    5 % of its figure after the first minute."""
    print(f"busy page, {minutes} min each; load average before: {load_average()}")
    print("program\tminute\tuss_MiB\tfloor_MiB\tpss_MiB\tuss_MiB ui/network/web/other\tcpu_s")
    growth, floor_growth, ui_growth, first_uss = {}, {}, {}, {}
    for name in ("ours", "bare"):
        pages_before = answered[0]
        first = last = first_floor = last_floor = first_ui = last_ui = None
        for minute, mem, floor, cpu in busy_run(programs[name], fresh_env(work, name), minutes):
            uss = mib(total({k: v[0] for k, v in mem.items()}))
            pss = mib(total({k: v[1] for k, v in mem.items()}))
            ui = mib(mem.get("ui", (0, 0))[0])
            per = "/".join(f"{mib(mem.get(k, (0, 0))[0]):.1f}"
                           for k in ("ui", "network", "web", "other"))
            print(f"{name}\t{minute}\t{uss:.1f}\t{mib(floor):.1f}\t{pss:.1f}\t{per}\t"
                  f"{total(cpu):.2f}", flush=True)
            if first is None:
                first, first_floor, first_ui = uss, mib(floor), ui
            last, last_floor, last_ui = uss, mib(floor), ui
        if answered[0] == pages_before:
            print(f"{name}: the busy page was never requested: the figures are not of that page")
        growth[name] = (last - first) / first
        floor_growth[name] = last_floor - first_floor
        ui_growth[name] = last_ui - first_ui
        first_uss[name] = first
        print(f"{name}: {last:.1f} MiB after {minutes} min against {first:.1f} MiB after the "
              f"first: {growth[name]:+.1%}; floor {first_floor:.1f} -> {last_floor:.1f} MiB; "
              f"UI process {first_ui:.1f} -> {last_ui:.1f} MiB")
    print(f"\nload average after: {load_average()}")
    print(f"goal: ours within 5 % of its first-minute figure: {growth['ours']:+.1%}, "
          f"{'met' if abs(growth['ours']) <= 0.05 else 'NOT met'}")
    # The engine's own heap fills and swings on such a page in the bare window too; what the
    # program adds is its growth beyond the bare window's on the same page.
    beyond = (floor_growth["ours"] - floor_growth["bare"]) / first_uss["ours"]
    print(f"ours's floor growth beyond the bare window's, of its first-minute figure: "
          f"{beyond:+.1%}, {'within' if beyond <= 0.05 else 'NOT within'} 5 %; "
          f"its UI process {ui_growth['ours']:+.1f} MiB")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--settle", type=float, default=10.0, help="seconds after paint")
    ap.add_argument("--idle", type=float, default=30.0, help="idle seconds after settle")
    ap.add_argument("--busy", type=int, metavar="MINUTES",
                    help="instead: each program on a busy service page for MINUTES, its memory "
                         "figure taken once a minute")
    a = ap.parse_args()
    work = os.environ.get("ZELVIO_TEST_WORK")
    if not work:
        sys.exit("run under tests/run-x11.sh")
    build = os.path.abspath(a.build)
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    enter_private_hosts(work)
    busy_page = None
    if a.busy:
        with open(os.path.join(src, "bench", "busy_page.html"), "rb") as f:
            busy_page = f.read()
    answered = hold_service(443, os.path.join(work, "bench-host.crt"),
                            os.path.join(work, "bench-host.key"), busy_page)

    # The loading page as the program serves it in English (its marks filled in).
    with open(os.path.join(src, "app", "loading_page", "index.html"), "rb") as f:
        page_bytes = f.read()
    for mark, text in ((b"@LANG@", b"en"), (b"@DIR@", b"ltr"),
                       (b"@LOADING@", "Loading Zelvio Drive\u2026".encode())):
        page_bytes = page_bytes.replace(mark, text)
    page = os.path.join(work, "index.html")
    with open(page, "wb") as f:
        f.write(page_bytes)
    programs = {
        "bare": [os.path.join(build, "bench", "bare_window"), page, start_url(build)],
        "ours": [os.path.join(build, "zelvio-drive")],
    }
    if a.busy:
        busy(a.busy, work, programs, answered)
        return
    load_before = load_average()
    print(f"load average before: {load_before}")
    print("run\tprogram\tpaint_ms\tuss_MiB\tpss_MiB\tcpu_settle_s\tcpu_idle_s"
          "\tpss_MiB ui/network/web/other")
    results = {"bare": [], "ours": []}
    for i in range(1, a.runs + 1):
        for name in ("bare", "ours"):
            r = measure(programs[name], fresh_env(work, name), build, a.settle, a.idle)
            results[name].append(r)
            uss = total({k: v[0] for k, v in r["mem"].items()})
            pss = total({k: v[1] for k, v in r["mem"].items()})
            per = "/".join(f"{mib(r['mem'].get(k, (0, 0))[1]):.1f}"
                           for k in ("ui", "network", "web", "other"))
            print(f"{i}\t{name}\t{r['paint_ms']:.1f}\t{mib(uss):.1f}\t{mib(pss):.1f}"
                  f"\t{total(r['cpu_settle']):.3f}\t{total(r['cpu_idle']):.3f}\t{per}",
                  flush=True)
    load_after = load_average()

    # A start whose paint was not seen within the probe's time has no reference point for the
    # other figures: it is left out of every median.
    for name in results:
        results[name] = [r for r in results[name] if r["paint_ms"] == r["paint_ms"]]
        print(f"{name}: {len(results[name])} of {a.runs} runs painted")

    def med(name, f):
        return median([f(r) for r in results[name]])

    figures = [
        ("first paint, ms", lambda r: r["paint_ms"], "ratio"),
        ("unique memory (USS), MiB",
         lambda r: mib(total({k: v[0] for k, v in r["mem"].items()})), "diff"),
        ("PSS, MiB", lambda r: mib(total({k: v[1] for k, v in r["mem"].items()})), "diff"),
        (f"CPU in {a.settle:g} s after paint, s", lambda r: total(r["cpu_settle"]), "diff"),
        (f"CPU in {a.idle:g} s idle, s", lambda r: total(r["cpu_idle"]), "diff"),
    ]
    print(f"\nmedians of the painted runs (load average before {load_before}, "
          f"after {load_after})")
    print("figure\tbare\tours\tratio\tdifference")
    m = {}
    for title, f, _ in figures:
        b, o = med("bare", f), med("ours", f)
        m[title] = (b, o)
        ratio = o / b if b else float("inf")
        print(f"{title}\t{b:.3f}\t{o:.3f}\t{ratio:.2f} x\t{o - b:+.3f}")

    print("\nper process (medians): PSS MiB / USS MiB / CPU settle s / CPU idle s")
    for k in ("ui", "network", "web", "other"):
        row = [k]
        for name in ("bare", "ours"):
            pss = med(name, lambda r: mib(r["mem"].get(k, (0, 0))[1]))
            uss = med(name, lambda r: mib(r["mem"].get(k, (0, 0))[0]))
            cs = med(name, lambda r: r["cpu_settle"].get(k, 0.0))
            ci = med(name, lambda r: r["cpu_idle"].get(k, 0.0))
            row.append(f"{name} {pss:.1f} / {uss:.1f} / {cs:.3f} / {ci:.3f}")
        print("\t".join(row))

    def verdict(ok):
        return "met" if ok else "NOT met"

    paint = m["first paint, ms"]
    uss = m["unique memory (USS), MiB"]
    settle = m[figures[3][0]]
    idle = m[figures[4][0]]
    print("\ngoals (medians; noisy on a shared machine: judge over several runs)")
    print(f"first paint <= 1.10 x bare: {paint[1] / paint[0]:.2f} x, {verdict(paint[1] <= 1.10 * paint[0])}")
    print(f"unique memory <= bare + 12 MiB: {uss[1] - uss[0]:+.1f} MiB, "
          f"{verdict(uss[1] <= uss[0] + 12)}")
    print(f"CPU after paint <= bare + 0.10 s: {settle[1] - settle[0]:+.3f} s, "
          f"{verdict(settle[1] <= settle[0] + 0.10)}")
    print(f"CPU idle <= bare + 0.015 s: {idle[1] - idle[0]:+.3f} s, "
          f"{verdict(idle[1] <= idle[0] + 0.015)}")


if __name__ == "__main__":
    main()
