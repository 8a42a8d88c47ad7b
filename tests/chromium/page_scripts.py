#!/usr/bin/python3
"""The page scripts and the program's own pages in headless Chromium, the engine family of the
Windows web view, driven over the DevTools protocol on a pipe (no library beyond python3's own).

The scripts come from the build (chromium_page_dump prints them as the program builds them) and
go in as the Windows backend registers them: every one through the engine's document-creation
hook (Page.addScriptToEvaluateOnNewDocument, which like WebView2's runs in every frame), the
top-frame-only one inside the backend's own wrapper. The pages come from a stand-in of the service
on 127.0.0.1:443 under the service's real host name (the run's own loopback and hosts file, see
page_scripts_test.sh), whose one certificate alone the browser trusts. The bar is also drawn in
WebKit (chromium_webkit_bar under Xvfb) and the two are compared, from the page and from the
pixels of both screenshots.

Every wait is on the engine's own events or a condition in the page, with generous bounds.
Writes into --out: the browser's profile, both screenshots and the gesture report.
"""
import argparse
import base64
import functools
import hashlib
import http.server
import json
import os
import shutil
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import traceback
import urllib.parse
import zlib

HOST = "www.zelvio.com"
ORIGIN = "https://" + HOST
CHROME_PATH = "/__zelvio_win_chrome__/"
BUILT_IN = "/__built_in__/"  # the built-in pages, per language, served by the stand-in
ACTIONS = ["refresh", "minimize", "maximize", "close"]
BOUND = 60  # seconds: how long any one event or page condition may take

# What each language's bar and pages say (English as written, German from po/de.po).
TEXTS = {
    "en": {"bar": "Window", "refresh": "Refresh", "minimize": "Minimize",
           "maximize": "Maximize", "close": "Close", "loading": "Loading Zelvio Drive\u2026",
           "heading": "Can't reach Zelvio Drive", "retry": "Retry",
           "reason": "The server refused the connection. The service may be down."},
    "de": {"bar": "Fenster", "refresh": "Neu laden", "minimize": "Minimieren",
           "maximize": "Maximieren", "close": "Schlie\u00dfen",
           "loading": "Zelvio Drive wird geladen\u2026",
           "heading": "Zelvio Drive ist nicht erreichbar", "retry": "Erneut versuchen",
           "reason": "Der Server hat die Verbindung abgelehnt. Der Dienst ist m\u00f6glicherweise "
                     "nicht verf\u00fcgbar."},
}
FONT = '"Segoe UI", "Helvetica Neue", Arial, sans-serif'
RETRY = ORIGIN + "/index.html?retried=1"
# Addresses the error page must not offer to load again (its own rule: the web only).
NOT_RETRIED = ["file:///etc/passwd", "javascript:document.title='retried'",
               "zelvio://app/index.html", ""]


class Failure(Exception):
    pass


def check(cond, what, *detail):
    if not cond:
        raise Failure(what + ("" if not detail else ": " + " ".join(map(repr, detail))))


def near(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b)) and len(a) == len(b)


# ------------------------------------------------------------------ the stand-in service

def serve(cert, key, fixtures, pages):
    """HTTPS on 127.0.0.1:443: the fixture pages, the built-in pages (BUILT_IN<lang>/<page>),
    an empty answer (204, the navigation goes nowhere) for the bar's action addresses, and a
    small service page for anything else."""

    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, fmt, *args):
            pass

        def answer(self, status, body=b"", kind="text/html; charset=utf-8"):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if path.startswith(CHROME_PATH):
                return self.answer(204)
            if path.startswith(BUILT_IN):
                lang, _, page = path[len(BUILT_IN):].partition("/")
                html = pages.get(lang, {}).get("/" + page)
                if html is not None:
                    return self.answer(200, html.encode())
            if path != "/" and os.path.isfile(os.path.join(fixtures, path.lstrip("/"))):
                return super().do_GET()
            return self.answer(200, b"<!doctype html><title>service</title><p>service</p>")

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 443), functools.partial(Handler, directory=fixtures))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def spki_hash(cert):
    """The base64 SHA-256 of the certificate's public key, as Chromium's key list takes it."""
    key = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-pubkey"], check=True,
                         capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, check=True,
                         capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


# ------------------------------------------------------------------ the DevTools pipe

class Browser:
    """Headless Chromium with the DevTools protocol on fds 3 (its input) and 4 (its output):
    JSON messages, each ended by a NUL byte."""

    def __init__(self, argv, log):
        to_browser, browser_in = os.pipe()
        browser_out, from_browser = os.pipe()

        def child():
            a, b = os.dup(to_browser), os.dup(from_browser)
            os.dup2(a, 3)
            os.dup2(b, 4)

        # The pipes' own ends are closed on exec; only 3 and 4 (made by dup2) are passed on.
        self.proc = subprocess.Popen(argv, close_fds=False, preexec_fn=child,
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(to_browser)
        os.close(from_browser)
        self.out, self.inp = browser_in, browser_out
        self.cond = threading.Condition()
        self.events, self.replies, self.closed, self.next_id = [], {}, False, 0
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        buf = b""
        while True:
            chunk = os.read(self.inp, 1 << 16)
            if not chunk:
                break
            buf += chunk
            *whole, buf = buf.split(b"\0")
            with self.cond:
                for raw in whole:
                    msg = json.loads(raw)
                    if "id" in msg:
                        self.replies[msg["id"]] = msg
                    else:
                        self.events.append(msg)
                self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def send(self, method, params=None, session=None, bound=BOUND + 30):
        with self.cond:
            self.next_id += 1
            ident = self.next_id
        msg = {"id": ident, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.out, json.dumps(msg).encode() + b"\0")
        with self.cond:
            if not self.cond.wait_for(lambda: ident in self.replies or self.closed, bound):
                raise Failure("no answer to %s in %d s" % (method, bound))
            if ident not in self.replies:
                raise Failure("the browser ended during %s" % method)
            reply = self.replies.pop(ident)
        if "error" in reply:
            raise Failure("%s: %s" % (method, reply["error"]))
        return reply["result"]

    def mark(self):
        with self.cond:
            return len(self.events)

    def wait_event(self, match, since, bound=BOUND):
        """The first event at or after index `since` for which match(event) holds."""
        found = []

        def seen():
            for e in self.events[since:]:
                if match(e):
                    found.append(e)
                    return True
            return self.closed

        with self.cond:
            self.cond.wait_for(seen, bound)
        if not found:
            raise Failure("no such event in %d s" % bound)
        return found[0]

    def events_since(self, since):
        with self.cond:
            return list(self.events[since:])

    def close(self):
        try:
            self.send("Browser.close", bound=BOUND)
        except Failure:
            pass
        try:
            self.proc.wait(BOUND)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Page:
    """One tab, with the program's scripts registered as the Windows backend registers them."""

    def __init__(self, browser, dump, color_scheme=None):
        self.browser = browser
        self.dump = dump
        self.target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.send("Target.attachToTarget",
                                    {"targetId": self.target, "flatten": True})["sessionId"]
        for domain in ("Page", "Network", "Runtime"):
            self.call(domain + ".enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": dump["width"], "height": dump["height"], "deviceScaleFactor": 1,
                   "mobile": False})
        self.call("Emulation.setUserAgentOverride", {"userAgent": dump["user_agent"]})
        if color_scheme:
            self.call("Emulation.setEmulatedMedia",
                      {"features": [{"name": "prefers-color-scheme", "value": color_scheme}]})
        for script in dump["scripts"]:
            self.call("Page.addScriptToEvaluateOnNewDocument", {"source": script["registered"]})

    def call(self, method, params=None):
        return self.browser.send(method, params, self.session)

    def mine(self, e):
        return e.get("sessionId") == self.session

    def eval(self, expression, gesture=False):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                           "awaitPromise": True, "userGesture": gesture})
        if "exceptionDetails" in r:
            raise Failure("page script failed: %s\n  in: %s" % (
                r["exceptionDetails"].get("exception", {}).get("description",
                                                               r["exceptionDetails"]["text"]),
                expression))
        return r["result"].get("value")

    def wait_for(self, condition):
        """Waits in the page until the expression holds (on the page's own timers)."""
        ok = self.eval("""new Promise(function (resolve) {
          var end = performance.now() + %d;
          (function tick() {
            var v = false;
            try { v = !!(%s); } catch (e) {}
            if (v) resolve(true);
            else if (performance.now() > end) resolve(false);
            else setTimeout(tick, 20);
          })();
        })""" % (BOUND * 1000, condition))
        check(ok, "never held: " + condition)

    def load(self, url):
        since = self.browser.mark()
        r = self.call("Page.navigate", {"url": url})
        check(not r.get("errorText"), "navigation to %s" % url, r.get("errorText"))
        self.browser.wait_event(
            lambda e: self.mine(e) and e["method"] == "Page.loadEventFired", since)
        self.wait_for("document.readyState === 'complete' && location.href === %s"
                      % json.dumps(url))

    def centre(self, selector):
        r = self.eval("(function () { var r = document.querySelector(%s)"
                      ".getBoundingClientRect(); return [r.left + r.width / 2, "
                      "r.top + r.height / 2]; })()" % json.dumps(selector))
        return r

    def click(self, selector):
        """A real press and release of the left button at the element's centre."""
        x, y = self.centre(selector)
        for kind, buttons in (("mouseMoved", 0), ("mousePressed", 1), ("mouseReleased", 0)):
            params = {"type": kind, "x": x, "y": y, "buttons": buttons}
            if kind != "mouseMoved":
                params.update(button="left", clickCount=1)
            self.call("Input.dispatchMouseEvent", params)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target})


# ------------------------------------------------------------------ pixels

def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG without interlace."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG: " + path)
    pos, idat, head = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = head
    check(depth == 8 and colour in (2, 6) and interlace == 0, "PNG kind", head)
    n = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * n, [], bytearray(width * n)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - n] if i >= n else 0
            b, c = prev[i], prev[i - n] if i >= n else 0
            if kind == 1:
                cur[i] = (cur[i] + a) & 255
            elif kind == 2:
                cur[i] = (cur[i] + b) & 255
            elif kind == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(cur[x * n:x * n + 3]) for x in range(width)])
        prev = cur
    return width, height, rows


def bar_from_pixels(path):
    """The bar as the screenshot shows it: its height (the rows down to the first one in the
    page's colour below, read in the empty middle of the drag area) and the boxes of the four
    icons (runs of columns whose pixels stand out of the bar's background)."""
    width, height, rows = read_png(path)
    x = width // 2
    below, background = rows[200][x], rows[5][x]

    def distance(p, q):
        return sum(abs(a - b) for a, b in zip(p, q))

    bar = next(y for y in range(height) if distance(rows[y][x], below) <= 12)
    inked = [[distance(rows[y][c], background) > 60 for y in range(1, bar - 1)]
             for c in range(width)]
    boxes, start = [], None
    for c in range(width + 1):
        on = c < width and any(inked[c])
        if on and start is None:
            start = c
        elif not on and start is not None:
            ys = [y + 1 for col in range(start, c) for y, v in enumerate(inked[col]) if v]
            boxes.append([start, min(ys), c - start, max(ys) + 1 - min(ys)])
            start = None
    return {"height": bar, "icons": boxes}


# ------------------------------------------------------------------ the measuring function

# The body of an async function that both engines run: waits for the bar and two animation
# frames, then answers the bar's, the drag area's and the buttons' boxes as a JSON text.
MEASURE = r"""
const bar = await new Promise(function (resolve) {
  const end = performance.now() + 60000;
  (function tick() {
    const b = document.getElementById('zelvio-win-chrome');
    if (b && document.readyState === 'complete') {
      requestAnimationFrame(function () { requestAnimationFrame(function () { resolve(b); }); });
    } else if (performance.now() > end) {
      resolve(null);
    } else {
      setTimeout(tick, 20);
    }
  })();
});
if (!bar) return JSON.stringify(null);
const box = function (e) {
  const r = e.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height];
};
return JSON.stringify({
  bar: box(bar),
  drag: box(bar.querySelector('.zelvio-win-chrome-drag')),
  buttons: [...bar.querySelectorAll('button')].map(function (b) {
    return {action: b.getAttribute('data-action'), box: box(b), icon: box(b.querySelector('svg'))};
  }),
  // How each engine reports the drag area's region (only Chromium's family reads it).
  region: ['app-region', '-webkit-app-region'].map(function (name) {
    return getComputedStyle(bar.querySelector('.zelvio-win-chrome-drag')).getPropertyValue(name);
  }),
  light: matchMedia('(prefers-color-scheme: light)').matches,
  inner: [innerWidth, innerHeight]
});
"""


# ------------------------------------------------------------------ the cases

def bar_case(page, lang):
    """The bar with its four buttons, named in the page's language, over the top of the page;
    the drag area marked the way the Windows web view reads it."""
    page.load(ORIGIN + "/index.html")
    texts = TEXTS[lang]
    bar = page.eval(r"""(function () {
      var bar = document.getElementById('zelvio-win-chrome');
      var r = bar.getBoundingClientRect(), s = getComputedStyle(bar);
      var region = function (e) {
        var c = getComputedStyle(e);
        return [c.getPropertyValue('app-region'), c.getPropertyValue('-webkit-app-region')];
      };
      return {
        parent: bar.parentNode === document.documentElement,
        role: bar.getAttribute('role'), label: bar.getAttribute('aria-label'),
        box: [r.left, r.top, r.width, r.height], z: s.zIndex, innerWidth: innerWidth,
        h: getComputedStyle(document.documentElement).getPropertyValue('--zelvio-win-chrome-h').trim(),
        bodyTop: getComputedStyle(document.body).borderTopWidth,
        drag: region(bar.querySelector('.zelvio-win-chrome-drag')),
        controls: region(bar.querySelector('.zelvio-win-chrome-controls')),
        buttons: [...bar.querySelectorAll('button')].map(function (b) {
          var r = b.getBoundingClientRect(), i = b.querySelector('svg').getBoundingClientRect();
          return {action: b.getAttribute('data-action'), title: b.title,
                  aria: b.getAttribute('aria-label'), x: r.left, w: r.width, h: r.height,
                  icon: [i.width, i.height], region: region(b)};
        })
      };
    })()""")
    check(bar["parent"], "the bar is the root element's child")
    check(bar["role"] == "banner" and bar["label"] == texts["bar"], "the bar's name",
          bar["role"], bar["label"])
    check(bar["box"] == [0, 0, bar["innerWidth"], 28], "the bar across the top", bar["box"])
    check(bar["z"] == "2147483646" and bar["h"] == "28px" and bar["bodyTop"] == "28px",
          "the bar's room", bar["z"], bar["h"], bar["bodyTop"])
    check(bar["drag"] == ["drag", "drag"], "the drag area's region", bar["drag"])
    check(bar["controls"] == ["no-drag", "no-drag"], "the controls' region", bar["controls"])
    buttons = bar["buttons"]
    check([b["action"] for b in buttons] == ACTIONS, "the buttons", buttons)
    for i, b in enumerate(buttons):
        name = texts[b["action"]]
        check(b["title"] == name and b["aria"] == name, "the %s button's tooltip and name"
              % b["action"], b["title"], b["aria"])
        # As tall as the bar less its bottom border.
        check(b["w"] == 46 and b["h"] == 27 and b["x"] == bar["innerWidth"] - 46 * (4 - i),
              "the %s button's place" % b["action"], b)
        check(b["icon"] == ([12, 12] if i == 0 else [10, 10]), "the icon's size", b["icon"])
        check(b["region"] == ["no-drag", "no-drag"], "a button's region", b["region"])


def frame_case(page, lang):
    """A sub-frame gets the fonts and the toolbar style but nothing of the bar, also when the
    bar's script runs there on its own (its own check, beside the backend's wrapper)."""
    page.load(ORIGIN + "/index.html")
    page.wait_for("frames.length === 1 && frames[0].document.readyState === 'complete'")
    chrome = next(s["source"] for s in page.dump["scripts"] if not s["all_frames"])
    frame = page.eval(r"""(function (chrome) {
      frames[0].eval(chrome);
      var d = frames[0].document;
      return {font: d.querySelectorAll('#zelvio-win-font-fix').length,
              toolbar: d.querySelectorAll('#zelvio-win-toolbar-hide').length,
              chromeStyle: d.querySelectorAll('#zelvio-win-chrome-style').length,
              bar: d.querySelectorAll('#zelvio-win-chrome').length,
              flag: !!frames[0].__zelvioWinChrome,
              hidden: frames[0].getComputedStyle(d.querySelector('header')).visibility,
              fontFamily: frames[0].getComputedStyle(d.getElementById('frame-text')).fontFamily};
    })(%s)""" % json.dumps(chrome))
    check(frame == {"font": 1, "toolbar": 1, "chromeStyle": 0, "bar": 0, "flag": False,
                    "hidden": "hidden", "fontFamily": FONT}, "the frame", frame)


def toolbar_case(page, lang):
    """The service's toolbar collapsed and hidden but kept at full width, also one the page adds
    later; the bar's style starts with the same rule."""
    page.load(ORIGIN + "/index.html")
    boxes = page.eval(r"""(function () {
      var late = document.createElement('header');
      late.className = 'zelvos-toolbar';
      late.textContent = 'late toolbar';
      document.body.appendChild(late);
      return {width: document.body.clientWidth,
              boxes: [...document.querySelectorAll('header.zelvos-toolbar, .zelvos-toolbar-view')]
                .map(function (e) {
                  var s = getComputedStyle(e), r = e.getBoundingClientRect();
                  return [s.visibility, s.opacity, s.pointerEvents, s.position, r.height, r.width];
                }),
              toolbar: document.getElementById('zelvio-win-toolbar-hide').textContent,
              chrome: document.getElementById('zelvio-win-chrome-style').textContent};
    })()""")
    check(len(boxes["boxes"]) == 3, "the toolbars", boxes["boxes"])
    for b in boxes["boxes"]:
        check(b == ["hidden", "0", "none", "absolute", 0, boxes["width"]], "a toolbar hidden", b)
    check(boxes["chrome"].startswith(boxes["toolbar"]), "the bar's style starts with the rule")


def font_case(page, lang):
    """The vendor's font names mapped, every rule taken by the engine, the readable font on the
    page's text and on text the page adds later; both styles in place before the page's own
    first script."""
    page.load(ORIGIN + "/index.html")
    fonts = page.eval(r"""(function () {
      var p = document.createElement('p'), t = document.createElement('textarea');
      p.id = 'late'; p.textContent = 'later';
      document.body.appendChild(p); document.body.appendChild(t);
      var style = document.getElementById('zelvio-win-font-fix');
      return {atHead: window.fixtureAtHead, css: style.textContent,
              rules: style.sheet.cssRules.length,
              text: getComputedStyle(document.getElementById('text')).fontFamily,
              late: getComputedStyle(p).fontFamily, area: getComputedStyle(t).fontFamily};
    })()""")
    check(fonts["atHead"] == {"font": True, "toolbar": True}, "styles before the page's scripts",
          fonts["atHead"])
    for family in ["-corvane-system", "BlinkCorvaneSystemFont", "Corvane Sans Text",
                   "Corvane Sans Display", "Corvane Sans", "CVNS Text", "CVNSDisplay",
                   ".CV NS Text", ".CV NS Display", "Helvetica Neue"]:
        check('@font-face{font-family:"%s";src:local("Segoe UI"),local("Arial");}' % family
              in fonts["css"], "the mapping of " + family)
    check(fonts["rules"] == 12, "every rule taken", fonts["rules"])
    check(fonts["text"] == FONT and fonts["late"] == FONT and fonts["area"] == FONT,
          "the readable font", fonts["text"], fonts["late"], fonts["area"])


def rerun_case(page, lang):
    """The scripts run again (as the program's page-load hook runs them) leave one of each."""
    page.load(ORIGIN + "/index.html")
    page.eval("window.fixtureObservers = [window.__zelvioBaseToolbarObserver, "
              "window.__zelvioWinChromeObserver], true")
    for _ in range(2):
        for script in page.dump["scripts"]:
            page.eval(script["source"] + "\n;true")
    counts = page.eval(r"""new Promise(function (resolve) {
      requestAnimationFrame(function () { requestAnimationFrame(function () {
        resolve({ids: ['zelvio-win-font-fix', 'zelvio-win-toolbar-hide', 'zelvio-win-chrome-style',
                       'zelvio-win-chrome'].map(function (id) {
                   return document.querySelectorAll('#' + id).length; }),
                 buttons: document.querySelectorAll('#zelvio-win-chrome button').length,
                 same: window.fixtureObservers[0] === window.__zelvioBaseToolbarObserver &&
                       window.fixtureObservers[1] === window.__zelvioWinChromeObserver});
      }); });
    })""")
    check(counts == {"ids": [1, 1, 1, 1], "buttons": 4, "same": True}, "one of each", counts)


def loading_page_case(page, lang):
    """The loading page as the program serves it, in the language, with the bar."""
    page.load(ORIGIN + BUILT_IN + lang + "/index.html")
    page.wait_for("document.getElementById('zelvio-win-chrome')")
    shown = page.eval(r"""(function () {
      var p = document.querySelector('p'), r = p.getBoundingClientRect();
      return {lang: document.documentElement.lang, dir: document.documentElement.dir,
              text: p.textContent, seen: r.width > 0 && r.height > 0 && r.top > 28 &&
              r.bottom < innerHeight, bg: getComputedStyle(document.body).backgroundColor,
              buttons: document.querySelectorAll('#zelvio-win-chrome button').length};
    })()""")
    check(shown == {"lang": lang, "dir": "ltr", "text": TEXTS[lang]["loading"], "seen": True,
                    "bg": "rgb(245, 245, 247)", "buttons": 4}, "the loading page", shown)


def error_page_case(page, lang):
    """The error page in the language with the bar; Retry offered only for an address of the
    web, and a real click on it loads that address."""
    base = ORIGIN + BUILT_IN + lang + "/"

    def address(retry):
        return base + page.dump["error_pages"][retry][len(page.dump["page_origin"]):]

    for retry in NOT_RETRIED:
        page.load(address(retry))
        check(page.eval("document.getElementById('retry').hidden") is True,
              "Retry hidden for %r" % retry)
        since = page.browser.mark()
        page.eval("document.getElementById('retry').click(), true")
        # A navigation the click started would have been requested before the page's next
        # timer runs.
        page.eval("new Promise(function (resolve) { setTimeout(resolve, 30); })")
        asked = [e for e in page.browser.events_since(since) if page.mine(e) and e["method"] in (
            "Page.frameRequestedNavigation", "Page.frameStartedNavigating")]
        check(not asked and page.eval("location.href") == address(retry),
              "a hidden Retry does nothing", asked)

    page.load(address(RETRY))
    texts = TEXTS[lang]
    shown = page.eval(r"""(function () {
      return {heading: document.getElementById('heading').textContent,
              reason: document.getElementById('reason').textContent,
              retry: document.getElementById('retry').textContent,
              offered: !document.getElementById('retry').hidden,
              lang: document.documentElement.lang};
    })()""")
    check(shown == {"heading": texts["heading"], "reason": texts["reason"],
                    "retry": texts["retry"], "offered": True, "lang": lang}, "the error page",
          shown)
    page.wait_for("document.getElementById('zelvio-win-chrome')")
    since = page.browser.mark()
    page.click("#retry")
    page.browser.wait_event(
        lambda e: page.mine(e) and e["method"] == "Page.loadEventFired", since)
    page.wait_for("location.href === %s && document.getElementById('zelvio-win-chrome')"
                  % json.dumps(RETRY))


def press(page, action, how):
    """Presses a button on a freshly loaded page (so no earlier press is within the bar's
    debounce): a real click, or a script on its own. Answers what the engine reported about
    the action's navigation."""
    page.load(ORIGIN + "/index.html")
    target = ORIGIN + CHROME_PATH + action
    selector = '#zelvio-win-chrome [data-action="%s"]' % action
    since = page.browser.mark()
    if how == "click":
        page.click(selector)
    elif how == "element.click()":
        page.eval("document.querySelector(%s).click(), true" % json.dumps(selector))
    else:
        page.eval("document.querySelector(%s).dispatchEvent(new PointerEvent('pointerdown', "
                  "{bubbles: true, cancelable: true, button: 0})), true" % json.dumps(selector))
    request = page.browser.wait_event(
        lambda e: page.mine(e) and e["method"] == "Network.requestWillBeSent"
        and e["params"]["request"]["url"] == target, since)
    ident = request["params"]["requestId"]
    page.browser.wait_event(
        lambda e: page.mine(e) and e["method"] in ("Network.loadingFinished",
                                                   "Network.loadingFailed")
        and e["params"]["requestId"] == ident, since)
    events = page.browser.events_since(since)
    requests = [e["params"] for e in events if page.mine(e)
                and e["method"] == "Network.requestWillBeSent"
                and e["params"]["request"]["url"] == target]
    navigations = [{"event": e["method"], **{k: v for k, v in e["params"].items()
                                             if k in ("reason", "disposition", "navigationType")}}
                   for e in events if page.mine(e) and e["method"] in (
                       "Page.frameRequestedNavigation", "Page.frameScheduledNavigation",
                       "Page.frameStartedNavigating")
                   and e["params"].get("url") == target]
    # The 204 answer leaves the page where it was, as the host's cancel does.
    check(page.eval("location.pathname") == "/index.html", "the page stayed")
    return {"action": action, "how": how,
            "hasUserGesture": [r.get("hasUserGesture") for r in requests],
            "initiator": sorted({r["initiator"]["type"] for r in requests}),
            "navigation": navigations}


def gesture_case(page, lang, report):
    """A real click on each button reaches its action address as a user gesture; a script on
    its own reaches it too, but never as one."""
    for action in ACTIONS:
        seen = press(page, action, "click")
        report.append(seen)
        check(seen["hasUserGesture"] and all(seen["hasUserGesture"]),
              "a real click on %s is a user gesture" % action, seen)
    for how in ("element.click()", "dispatched pointerdown"):
        seen = press(page, "close", how)
        report.append(seen)
        check(seen["hasUserGesture"] and not any(seen["hasUserGesture"]),
              "%s is no user gesture" % how, seen)


def engines_case(browser, dump, args):
    """The bar drawn by WebKit and by Chromium at the same window size: the bar's height and the
    buttons' boxes agree, read from the page and from both screenshots."""
    scripts = []
    for i, s in enumerate(dump["scripts"]):
        path = os.path.join(args.out, "script-%d.js" % i)
        with open(path, "w") as f:
            f.write(s["source"])
        scripts.append(("all:" if s["all_frames"] else "top:") + path)
    measure = os.path.join(args.out, "measure.js")
    with open(measure, "w") as f:
        f.write(MEASURE)
    webkit_png = os.path.join(args.out, "webkit-bar.png")
    chromium_png = os.path.join(args.out, "chromium-bar.png")
    url = ORIGIN + "/index.html"
    run = subprocess.run([args.webkit_bar, url, args.cert, webkit_png, str(dump["width"]),
                          str(dump["height"]), measure] + scripts,
                         capture_output=True, text=True, timeout=BOUND * 3)
    check(run.returncode == 0, "the WebKit side", run.stderr[-2000:])
    webkit = json.loads(run.stdout)
    check(webkit is not None, "WebKit drew no bar")

    page = Page(browser, dump, "light" if webkit["light"] else "dark")
    try:
        page.load(url)
        chromium = json.loads(page.eval("(async function () {%s})()" % MEASURE))
        page.screenshot(chromium_png)
    finally:
        page.close()
    check(chromium is not None, "Chromium drew no bar")
    print("  page:   WebKit %s\n          Chromium %s" % (json.dumps(webkit), json.dumps(chromium)))
    check(webkit["inner"] == chromium["inner"] == [dump["width"], dump["height"]],
          "the same window size", webkit["inner"], chromium["inner"])
    check(near(webkit["bar"], chromium["bar"], 2) and near(webkit["drag"], chromium["drag"], 2),
          "the bar's box", webkit["bar"], chromium["bar"])
    for w, c in zip(webkit["buttons"], chromium["buttons"]):
        check(w["action"] == c["action"] and near(w["box"], c["box"], 2)
              and near(w["icon"], c["icon"], 2), "the %s button's box" % w["action"], w, c)

    shown = {"webkit": bar_from_pixels(webkit_png), "chromium": bar_from_pixels(chromium_png)}
    print("  pixels: WebKit %s\n          Chromium %s" % (json.dumps(shown["webkit"]),
                                                       json.dumps(shown["chromium"])))
    for engine, seen, measured in (("WebKit", shown["webkit"], webkit),
                                   ("Chromium", shown["chromium"], chromium)):
        check(abs(seen["height"] - 28) <= 1, engine + ": the bar's height on screen",
              seen["height"])
        check(len(seen["icons"]) == 4, engine + ": four icons on screen", seen["icons"])
        for icon, button in zip(seen["icons"], measured["buttons"]):
            x, _, w, _ = button["box"]
            check(x <= icon[0] and icon[0] + icon[2] <= x + w,
                  engine + ": the %s icon inside its button" % button["action"], icon, button)
    check(abs(shown["webkit"]["height"] - shown["chromium"]["height"]) <= 2,
          "the bar's height on screen", shown)
    for w, c in zip(shown["webkit"]["icons"], shown["chromium"]["icons"]):
        check(near(w, c, 3), "an icon's box on screen", w, c)


# ------------------------------------------------------------------ the run

def main():
    ap = argparse.ArgumentParser()
    for name in ("dump", "webkit-bar", "out", "cert", "key", "fixtures"):
        ap.add_argument("--" + name, required=True)
    args = ap.parse_args()
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)

    dumps = {}
    for lang in TEXTS:
        out = subprocess.run([args.dump, lang, os.path.join(args.out, "data-" + lang), RETRY]
                             + NOT_RETRIED, check=True, capture_output=True, text=True).stdout
        dumps[lang] = json.loads(out)
    serve(args.cert, args.key, args.fixtures,
          {lang: d["pages"] for lang, d in dumps.items()})

    argv = ["/usr/bin/chromium", "--headless", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-quic", "--user-data-dir=" + os.path.join(args.out, "profile"),
            "--remote-debugging-pipe",
            "--ignore-certificate-errors-spki-list=" + spki_hash(args.cert),
            "--window-size=%d,%d" % (dumps["en"]["width"], dumps["en"]["height"])]
    if os.geteuid() == 0:
        argv.append("--no-sandbox")  # the browser's sandbox refuses to run as root
    log = open(os.path.join(args.out, "chromium.log"), "w")
    browser = Browser(argv + ["about:blank"], log)
    version = browser.send("Browser.getVersion")
    print("engine: %s" % version["product"])

    failed, report = [], []

    def run(name, fn, *a):
        try:
            fn(*a)
            print("ok   %s" % name)
        except Exception as e:  # noqa: BLE001 (every failure is reported, then the next case)
            failed.append(name)
            print("FAIL %s: %s" % (name, e))
            if not isinstance(e, Failure):
                traceback.print_exc()
        sys.stdout.flush()

    try:
        for lang in TEXTS:
            page = Page(browser, dumps[lang])
            for case in (bar_case, frame_case, toolbar_case, font_case, rerun_case,
                         loading_page_case, error_page_case):
                run("%s [%s]" % (case.__name__, lang), case, page, lang)
            if lang == "en":
                run("gesture_case [en]", gesture_case, page, lang, report)
            page.close()
        run("engines_case", engines_case, browser, dumps["en"], args)
    finally:
        browser.close()
        log.close()

    with open(os.path.join(args.out, "gesture.json"), "w") as f:
        json.dump(report, f, indent=1)
    print("the engine's report on the bar's navigations (also in gesture.json):")
    for r in report:
        print("  %-9s %-24s hasUserGesture=%s initiator=%s %s" % (
            r["action"], r["how"], r["hasUserGesture"], r["initiator"],
            json.dumps(r["navigation"])))
    if failed:
        print("failed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
