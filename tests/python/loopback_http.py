"""A small HTTP(S) server on 127.0.0.1 for the cloud import tests, run as its own process
(a load holds the interpreter for its whole call, so a server thread in the test process
could not answer).

    python loopback_http.py ROOT [CERT KEY [CERT KEY ...]]

serves plain HTTP, and HTTPS once per certificate and key given; prints the ports as one
JSON line ({"http": port, "https": [ports]}), and stops when its standard input closes or
after LIFETIME seconds, whichever comes first.

Routes (the query never changes the route):
  /files/NAME         the bytes of ROOT/NAME, read on each request; ?ct=TYPE sets the
                      Content-Type (default text/plain); ?chunked=1 sends them chunked
  /any/...            the bytes of ROOT/any.zelk, whatever follows
  /status/CODE/...    that status with a short body
  /loop/...           a redirect to itself
  /to/...?url=URL     a redirect to URL
  /declared/...       declares a body one byte over 10 MiB, then sends nothing for 30 s
  /short/...          declares 100 bytes, sends 12 and hangs up
  /endless/...        an endless chunked body; /stats shows how much of it was sent
  /slow/...           answers nothing for a long time
  /stats              JSON: requests per path, the Authorization, User-Agent, Accept and
                      Accept-Encoding headers of each path, the paths asked for through a proxy, the
                      tunnels asked for, bytes sent on /endless
  CONNECT 127.0.0.1:P a proxy tunnel (any other host: 407)
"""

import contextlib
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIFETIME = 600
STATS = {"requests": {}, "auth": {}, "agent": {}, "accept": {}, "encoding": {}, "proxied": [], "connects": [],
         "endless_sent": 0}
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.do_handshake()

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_CONNECT(self):
        """A proxy's tunnel, to 127.0.0.1 only; any other host is refused with 407."""
        host, _, port = self.path.rpartition(":")
        with LOCK:
            STATS["connects"].append(self.path)
        self.close_connection = True
        if host != "127.0.0.1":
            return self.reply(407, headers=[("Proxy-Authenticate", 'Basic realm="loopback"')])
        upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
        self.send_response(200, "Connection established")
        self.end_headers()

        def pump(source, sink):
            try:
                while data := source.recv(65536):
                    sink.sendall(data)
            except OSError:
                pass
            with contextlib.suppress(OSError):
                sink.shutdown(socket.SHUT_WR)

        back = threading.Thread(target=pump, args=(upstream, self.connection), daemon=True)
        back.start()
        pump(self.connection, upstream)
        back.join(30)
        upstream.close()

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        with LOCK:
            STATS["requests"][path] = STATS["requests"].get(path, 0) + 1
            STATS["auth"][path] = self.headers.get("Authorization")
            STATS["agent"][path] = self.headers.get("User-Agent")
            STATS["accept"][path] = self.headers.get("Accept")
            STATS["encoding"][path] = self.headers.get("Accept-Encoding")
            if self.path.startswith("http://"):  # the absolute form a client sends to a proxy
                STATS["proxied"].append(path)
        parts = path.strip("/").split("/")
        kind = parts[0]
        if kind == "files":
            name = os.path.join(self.root, *parts[1:])
            try:
                with open(name, "rb") as f:
                    body = f.read()
            except OSError:
                return self.reply(404, b"missing")
            content_type = query.get("ct", ["text/plain"])[0]
            if query.get("chunked"):
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(0, len(body), 65536):
                    piece = body[i:i + 65536]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                return
            return self.reply(200, body, [("Content-Type", content_type)])
        if kind == "any":
            with open(os.path.join(self.root, "any.zelk"), "rb") as f:
                return self.reply(200, f.read())
        if kind == "status":
            return self.reply(int(parts[1]), b"status page")
        if kind == "loop":
            return self.reply(302, headers=[("Location", path)])
        if kind == "to":
            return self.reply(302, headers=[("Location", query["url"][0])])
        if kind == "stats":
            with LOCK:
                return self.reply(200, json.dumps(STATS).encode(), [("Content-Type", "application/json")])
        if kind == "declared":
            self.send_response(200)
            self.send_header("Content-Length", str(10_485_761))
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
            return
        if kind == "short":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"@DATA(x = 1)")
            self.close_connection = True
            return
        if kind == "endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"y" * 65536
            frame = b"%x\r\n%s\r\n" % (len(chunk), chunk)
            try:
                for _ in range(1024):  # 64 MiB at most
                    self.wfile.write(frame)
                    with LOCK:
                        STATS["endless_sent"] += len(chunk)
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
            self.close_connection = True
            return
        if kind == "slow":
            time.sleep(LIFETIME)
            return
        return self.reply(404, b"no such route")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hung up or refused the certificate


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    root = sys.argv[1]
    Handler.root = root
    ports = {"http": None, "https": []}
    plain = Server(("127.0.0.1", 0), Handler)
    ports["http"] = plain.server_address[1]
    serve(plain)
    pairs = sys.argv[2:]
    for cert, key in zip(pairs[::2], pairs[1::2]):
        server = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake runs in the handler's thread, so a client that refuses the
        # certificate does not hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        ports["https"].append(server.server_address[1])
        serve(server)
    print(json.dumps(ports), flush=True)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(LIFETIME)


if __name__ == "__main__":
    main()
