#!/usr/bin/env python3
"""HTTPS stand-in for the music web service and the cover archive, on 127.0.0.1 only.

Usage: fake-services.py DIR   (DIR holds cert.pem and key.pem; the port is written to DIR/port)
What it answers is chosen by the album named in the search query; it ends on /quit or after
two minutes. Each request is logged to DIR/requests as "path<TAB>user agent".
"""
import json, os, ssl, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
IDS = {name: "%08x-0000-4000-8000-%012x" % (i, i) for i, name in enumerate(
    ["Hit", "Cut", "Spaced", "Png", "Redirected"], start=1)}
JPEG = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 40 + b"\xff\xd9"
PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 64
with open(os.path.join(DIR, "hit.jpg"), "wb") as f:
    f.write(JPEG)


def group(gid, score=100):
    return json.dumps({"created": "2026-01-01T00:00:00Z", "count": 1, "offset": 0,
                       "release-groups": [{"id": gid, "type": "Album", "score": score, "title": "x"}]},
                      separators=(",", ":")).encode()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def send(self, status, body=b"", ctype="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        with open(os.path.join(DIR, "requests"), "a") as log:
            log.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))
        if url.path == "/quit":
            self.send(200)
            threading.Thread(target=self.server.shutdown).start()
        elif url.path == "/ws/2/":
            self.send(404, b'{"error":"not found"}')  # a reachable service still counts as online
        elif url.path == "/ws/2/release-group/":
            self.search(urllib.parse.parse_qs(url.query).get("query", [""])[0])
        elif url.path.startswith("/caa/release-group/"):
            self.cover(url.path.split("/")[3])
        elif url.path == "/img/hit.jpg":
            self.send(200, JPEG, "image/jpeg")
        else:
            self.send(404)

    def search(self, query):
        album = query.split('"')[1] if '"' in query else ""
        if album in ("Hit", "Cut", "Png", "Redirected"):
            self.send(200, group(IDS[album]))
        elif album == "Spaced":
            body = '{\n  "release-groups" : [\n    {\n      "id" : "%s",\n      "score" : 97\n    }\n  ]\n}' % IDS["Spaced"]
            self.send(200, body.encode())
        elif album == "Low":
            self.send(200, group(IDS["Hit"], 89))
        elif album == "Boom":
            self.send(500, b'{"error":"internal"}')
        elif album == "Gone":
            self.send(404, b'{"error":"not found"}')
        elif album == "Big":
            self.send(200, b'{"release-groups":[' + b" " * (2 << 20) + b"]}")
        elif album == "Endless":
            # No length given: the body ends when the connection does, far past any cap.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            try:
                for _ in range(64):
                    self.wfile.write(b" " * (64 << 10))
            except OSError:
                pass
            self.close_connection = True
        else:
            self.send(200, b'{"created":"x","count":0,"release-groups":[]}')

    def cover(self, gid):
        if gid in (IDS["Hit"], IDS["Spaced"]):
            self.send(307, b"", "text/plain", [("Location", "/img/hit.jpg")])
        elif gid == IDS["Redirected"]:
            # A redirect to plain HTTP must not be followed.
            port = self.server.server_address[1]
            self.send(307, b"", "text/plain", [("Location", "http://127.0.0.1:%d/img/hit.jpg" % port)])
        elif gid == IDS["Png"]:
            self.send(200, PNG, "image/png")
        elif gid == IDS["Cut"]:
            # The transfer breaks off mid-body.
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(len(JPEG) * 10))
            self.end_headers()
            self.wfile.write(JPEG[:1000])
            self.wfile.flush()
            self.close_connection = True
        else:
            self.send(404)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(DIR, "cert.pem"), os.path.join(DIR, "key.pem"))
server.socket = ctx.wrap_socket(server.socket, server_side=True)
threading.Timer(120, server.shutdown).start()
with open(os.path.join(DIR, "port.part"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(DIR, "port.part"), os.path.join(DIR, "port"))
server.serve_forever()
os._exit(0)
