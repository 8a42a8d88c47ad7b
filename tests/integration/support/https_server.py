#!/usr/bin/python3
"""A small HTTPS server on 127.0.0.1 for the updater tests.

Usage: https_server.py CERT KEY ROOT. Prints the chosen port on the first line of stdout.
With CERT and KEY given as "-" it speaks plain HTTP (a server the updater must never use).

Paths:
  /files/NAME        200 with the bytes of ROOT/NAME (404 when missing)
  /status/CODE       that status with an empty body
  /redirect/PATH     302 to https://127.0.0.1:PORT/PATH
  /redirect-http/P   302 to http://127.0.0.1:PORT/P (a downgrade)
  /hang              reads the request and never answers
  /endless           200 and an endless fast body
  /trickle           200 and one byte every half second, forever
Every request line and its headers are appended to ROOT/requests.log.
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

CERT, KEY, ROOT = sys.argv[1], sys.argv[2], sys.argv[3]
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        with LOG_LOCK, open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write("GET %s\n" % self.path)
            for k, v in self.headers.items():
                log.write("%s: %s\n" % (k, v))
        port = self.server.server_address[1]
        path = self.path
        if path.startswith("/files/"):
            name = os.path.basename(path[len("/files/"):])
            full = os.path.join(ROOT, name)
            if not os.path.isfile(full):
                return self.reply(404, b"not found")
            with open(full, "rb") as f:
                return self.reply(200, f.read())
        if path.startswith("/status/"):
            return self.reply(int(path[len("/status/"):]), b"")
        if path.startswith("/redirect/"):
            return self.redirect("https://127.0.0.1:%d/%s" % (port, path[len("/redirect/"):]))
        if path.startswith("/redirect-http/"):
            return self.redirect("http://127.0.0.1:%d/%s" % (port, path[len("/redirect-http/"):]))
        if path == "/hang":
            time.sleep(3600)
            return
        if path in ("/endless", "/trickle"):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            chunk = b"x" * 65536 if path == "/endless" else b" "
            try:
                while True:
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    if path == "/trickle":
                        time.sleep(0.5)
            except OSError:
                return
        self.reply(404, b"unknown path")

    def reply(self, status, body):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def get_request(self):
        sock, addr = self.socket.accept()
        return sock, addr

    def finish_request(self, request, client_address):
        if self.context is None:
            self.RequestHandlerClass(request, client_address, self)
            return
        # The TLS handshake runs on the request's own thread, so one stalled client cannot
        # hold up the others.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        self.RequestHandlerClass(tls, client_address, self)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.context = None
    if CERT != "-":
        server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.context.load_cert_chain(CERT, KEY)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
