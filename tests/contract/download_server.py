'''A loopback web server for the shell contract's downloads on the desktop backend.

Every GET answers a small file as an attachment, named by the request's "name" query value
(percent-encoded; absent: no name is sent). Writes its port to the file given as the first
argument once it listens.
'''

import http.server
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        query = urllib.parse.urlparse(self.path).query
        names = urllib.parse.parse_qs(query, keep_blank_values=True).get('name')
        body = b'contract download\n'
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        if names is not None:
            quoted = urllib.parse.quote(names[0], safe='')
            self.send_header('Content-Disposition', "attachment; filename*=UTF-8''" + quoted)
        else:
            self.send_header('Content-Disposition', 'attachment')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
with open(sys.argv[1] + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
import os  # noqa: E402
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
server.serve_forever()
