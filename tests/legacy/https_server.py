#!/usr/bin/env python3
"""HTTP(S) server of the legacy transport tests, on 127.0.0.1.

Each request is recorded in --record as <n>.req (request line, header
lines, a blank line, the body bytes). The answer is chosen by the query:
status, reason, type (content type; "none" sends none), body (text) or
bodyfile, repeat (that many "x" bytes as the body), stall (seconds before
answering), close=1 (read the request and close without answering),
location (with a 3xx status), encoding (gzip or deflate: the body goes
compressed), drip and dripdelay (the body in that many pieces, that many
seconds apart), keep=1 (the connection stays open for the next request),
bigheader (a header line of that many bytes), headerdrip (a header line
of that many bytes sent one byte every dripdelay seconds), expect=417
(an "Expect: 100-continue" is answered 417), echo=1 (the request's body
is the answer), raw=length|chunked|close|short with cut=N (the first N bytes of
a canned answer whose body is told by Content-Length, by chunks or by the
connection's end; then the connection ends, over TLS with its
close_notify).
A CONNECT request makes it a proxy: it answers "200 Connection
established" and relays the bytes both ways; each tunnel is counted in
--record as "tunnels", with the Proxy-Authorization it got in
tunnel-<n>.auth.
--drop-first N closes the first N connections before the TLS handshake.
--client-ca asks for a client certificate of that CA: required, or, with
--client-optional, taken when given.
"""
import argparse
import http.server
import os
import socket
import ssl
import threading
import time
import urllib.parse
import zlib


# The canned answers of raw=; each body reads "<a>ok</a>".
RAW = {
    "length": b"HTTP/1.1 200 OK\r\nServer: x\r\nContent-Type: text/xml\r\nContent-Length: 9\r\n\r\n<a>ok</a>",
    "chunked": b"HTTP/1.1 200 OK\r\nServer: x\r\nTransfer-Encoding: chunked\r\n\r\n"
               b"4\r\n<a>o\r\n5\r\nk</a>\r\n0\r\n\r\n",
    "close": b"HTTP/1.1 200 OK\r\nServer: x\r\nConnection: close\r\n\r\n<a>ok</a>",
    "short": b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--client-ca")
    p.add_argument("--ready", required=True)
    p.add_argument("--record", required=True)
    p.add_argument("--drop-first", type=int, default=0)
    p.add_argument("--client-optional", action="store_true")
    p.add_argument("--tls12", action="store_true")  # the client's certificate is judged inside the handshake
    a = p.parse_args()

    ctx = None
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        if a.tls12:
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        if a.client_ca:
            ctx.load_verify_locations(a.client_ca)
            ctx.verify_mode = ssl.CERT_OPTIONAL if a.client_optional else ssl.CERT_REQUIRED

    lock = threading.Lock()
    counter = {"req": 0, "drop": a.drop_first, "conn": 0}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle_expect_100(self):
            q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            if q.get("expect") == ["417"]:
                self.send_response(417)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return False
            return super().handle_expect_100()

        def do_CONNECT(self):
            host, _, port = self.path.rpartition(":")
            with lock:
                counter["tunnel"] = counter.get("tunnel", 0) + 1
                n = counter["tunnel"]
            with open(os.path.join(a.record, "tunnel-%d.auth" % n), "w") as f:
                f.write(self.headers.get("Proxy-Authorization", ""))
            with open(os.path.join(a.record, "tunnels"), "w") as f:
                f.write(str(n))
            try:
                upstream = socket.create_connection((host, int(port)), timeout=30)
            except OSError:
                self.send_error(502)
                return
            self.send_response(200, "Connection established")
            self.end_headers()
            self.close_connection = True
            client = self.connection

            def pump(src, dst):
                try:
                    while True:
                        data = src.recv(65536)
                        if not data:
                            break
                        dst.sendall(data)
                except OSError:
                    pass
                for sock in (src, dst):
                    try:
                        sock.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

            back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
            back.start()
            pump(client, upstream)
            back.join()
            upstream.close()

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            with lock:
                counter["req"] += 1
                n = counter["req"]
            head = self.requestline + "\r\n" + "".join(
                "%s: %s\r\n" % (k, v) for k, v in self.headers.items())
            peer = ""
            if isinstance(self.connection, ssl.SSLSocket):
                cert = self.connection.getpeercert()
                if cert:
                    peer = repr(cert.get("subject"))
            with open(os.path.join(a.record, "%d.peer" % n), "w") as f:
                f.write(peer)
            tmp = os.path.join(a.record, "%d.tmp" % n)
            with open(tmp, "wb") as f:
                f.write(head.encode("latin-1") + b"\r\n" + body)
            os.rename(tmp, os.path.join(a.record, "%d.req" % n))

            q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)
            get = lambda k, d=None: q[k][0] if k in q else d
            if get("stall"):
                time.sleep(float(get("stall")))
            if get("raw"):
                answer = RAW[get("raw")]
                self.wfile.write(answer[:int(get("cut", str(len(answer))))])
                self.wfile.flush()
                self.close_connection = True
                try:
                    if isinstance(self.connection, ssl.SSLSocket):
                        self.connection.unwrap()
                    self.connection.shutdown(socket.SHUT_RDWR)
                except (OSError, ValueError):
                    pass
                return
            if get("close") == "1":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            status = int(get("status", "200"))
            repeat = int(get("repeat", "0"))
            if get("bodyfile"):
                with open(get("bodyfile"), "rb") as f:
                    out = f.read()
            elif get("echo") == "1":
                out = body
            else:
                out = get("body", "").encode("utf-8")
            encoding = get("encoding")
            if encoding == "gzip":
                c = zlib.compressobj(9, zlib.DEFLATED, 31)
                out = c.compress(out) + c.flush()
            elif encoding == "deflate":
                out = zlib.compress(out)
            keep = get("keep") == "1"
            self.send_response(status, get("reason"))
            ctype = get("type", "text/xml; charset=utf-8")
            if ctype != "none":
                self.send_header("Content-Type", ctype)
            if get("location"):
                self.send_header("Location", get("location"))
            if encoding:
                self.send_header("Content-Encoding", encoding)
            self.send_header("Content-Length", str(repeat if repeat else len(out)))
            if get("bigheader"):
                self.send_header("X-Grande", "g" * int(get("bigheader")))
            if get("headerdrip"):
                # The status line and headers so far go out; then one header
                # line a byte at a time.
                self.flush_headers()
                delay = float(get("dripdelay", "0.1"))
                for c in b"X-Lento: " + b"l" * int(get("headerdrip")) + b"\r\n":
                    self.wfile.write(bytes([c]))
                    self.wfile.flush()
                    time.sleep(delay)
            if not keep:
                self.send_header("Connection", "close")
            self.end_headers()
            try:
                if repeat:
                    block = b"x" * 65536
                    left = repeat
                    while left > 0:
                        n = min(left, len(block))
                        self.wfile.write(block[:n])
                        left -= n
                elif get("drip"):
                    pieces = int(get("drip"))
                    delay = float(get("dripdelay", "0.1"))
                    step = max(1, -(-len(out) // pieces))
                    for i in range(0, len(out), step):
                        self.wfile.write(out[i:i + step])
                        self.wfile.flush()
                        time.sleep(delay)
                else:
                    self.wfile.write(out)
            except OSError:
                pass
            self.close_connection = not keep

        do_POST = handle_any
        do_GET = handle_any

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def get_request(self):
            sock, addr = self.socket.accept()
            with lock:
                counter["conn"] += 1
                drop = counter["drop"] > 0
                if drop:
                    counter["drop"] -= 1
            with open(os.path.join(a.record, "connections"), "w") as f:
                f.write(str(counter["conn"]))
            if drop:
                sock.close()
                raise OSError("dropped")
            return sock, addr

        def finish_request(self, request, client_address):
            if ctx is not None:
                request.settimeout(30)
                request = ctx.wrap_socket(request, server_side=True)
            self.RequestHandlerClass(request, client_address, self)

        def handle_error(self, request, client_address):
            pass

    srv = Server(("127.0.0.1", 0), Handler)
    tmp = a.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(srv.server_address[1]))
    os.rename(tmp, a.ready)
    srv.serve_forever()


if __name__ == "__main__":
    main()
