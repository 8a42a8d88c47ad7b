#!/usr/bin/python3
"""A stand-in for the service's web pages, over HTTPS on 127.0.0.1:443.

Usage: session_service.py CERT KEY ROOT

Every request is appended to ROOT/requests.log as "GET <host><path>" followed by a line
"Cookie: <the Cookie header, or ->". While ROOT/give-token exists, an answer to a request that
carries no sign-in cookie signs the browser in: it sets the sign-in cookie (a session cookie,
domain-wide on the host's registrable domain) holding the file's text, and a host-only cookie.
While ROOT/page-script exists, every page runs its text as a script.
ROOT/ready is created once the server listens.
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading

CERT, KEY, ROOT = sys.argv[1], sys.argv[2], sys.argv[3]
LOCK = threading.Lock()
TOKEN = "X-CORVANE-WEBAUTH-TOKEN"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0]
        cookie = self.headers.get("Cookie") or "-"
        with LOCK, open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write("GET %s%s\nCookie: %s\n" % (host, self.path, cookie))
        script = ""
        if os.path.exists(os.path.join(ROOT, "page-script")):
            with open(os.path.join(ROOT, "page-script")) as f:
                script = "<script>%s</script>" % f.read()
        body = ("<!doctype html><html><head><title>drive</title></head><body>drive%s</body></html>"
                % script).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        give = os.path.join(ROOT, "give-token")
        if os.path.exists(give) and TOKEN not in cookie:
            with open(give) as f:
                token = f.read().strip()
            domain = "zelvio.com.cn" if host.endswith("zelvio.com.cn") else "zelvio.com"
            self.send_header(
                "Set-Cookie", "%s=%s; Domain=%s; Path=/; Secure; HttpOnly" % (TOKEN, token, domain))
            self.send_header("Set-Cookie", "pref=1; Path=/; Secure; Max-Age=3600")
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 443), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
open(os.path.join(ROOT, "ready"), "w").close()
server.serve_forever()
