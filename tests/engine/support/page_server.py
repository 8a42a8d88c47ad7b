#!/usr/bin/python3
"""The engine tests' page server on 127.0.0.1 (a free port), a stand-in for the service's pages.

Usage: page_server.py DIR

Paths naming a file of DIR answer that file. Every other path answers a small page of the
service. /signin?token=T also signs the browser in, as the service does: it sets the sign-in
cookie holding T, a session cookie, domain-wide on the registrable domain of the host that was
asked for (the server speaks plain HTTP, so the cookie is not marked Secure). The first line on
standard output names the port, in the words of `python3 -m http.server`.
"""
import functools
import http.server
import os
import sys
import urllib.parse

TOKEN = "X-CORVANE-WEBAUTH-TOKEN"


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/" and os.path.isfile(os.path.join(self.directory, url.path.lstrip("/"))):
            return super().do_GET()
        host = (self.headers.get("Host") or "").split(":")[0]
        body = ("<!doctype html><html><head><meta charset=\"utf-8\"><title>service</title></head>"
                "<body><p id=\"where\">%s</p></body></html>" % url.path).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        if url.path == "/signin":
            token = urllib.parse.parse_qs(url.query).get("token", ["token"])[0]
            labels = host.split(".")
            domain = ".".join(labels[-3:] if host.endswith(".com.cn") else labels[-2:])
            self.send_header("Set-Cookie", "%s=%s; Domain=%s; Path=/; HttpOnly" % (TOKEN, token, domain))
        self.end_headers()
        self.wfile.write(body)


def main():
    handler = functools.partial(Handler, directory=sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    port = server.server_address[1]
    print("Serving HTTP on 127.0.0.1 port %d (http://127.0.0.1:%d/) ..." % (port, port), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
