#!/usr/bin/python3
"""A stand-in for the release host, over HTTPS on ADDRESS:443.

Usage: release_host.py CERT KEY ROOT ADDRESS

Serves the files under ROOT/site by path (404 when missing). Every request line is appended to
ROOT/requests.log; ROOT/ready is created once the server listens.
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading

CERT, KEY, ROOT, ADDRESS = sys.argv[1:5]
SITE = os.path.realpath(os.path.join(ROOT, "site"))
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        with LOCK, open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write("GET %s\n" % self.path)
        path = os.path.realpath(os.path.join(SITE, self.path.split("?")[0].lstrip("/")))
        if not path.startswith(SITE + "/") or not os.path.isfile(path):
            body = b"not found"
            self.send_response(404)
        else:
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server((ADDRESS, 443), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
open(os.path.join(ROOT, "ready"), "w").close()
server.serve_forever()
