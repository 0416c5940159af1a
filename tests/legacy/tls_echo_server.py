"""One-connection HTTPS server for the transport hook tests: it requires a
client certificate signed by --ca, answers the first request with the
client's common name and exits. Writes its port to --ready after binding."""
import argparse
import socket
import ssl

p = argparse.ArgumentParser()
p.add_argument("--cert")
p.add_argument("--key")
p.add_argument("--ca")
p.add_argument("--ready")
a = p.parse_args()

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(a.cert, a.key)
ctx.verify_mode = ssl.CERT_REQUIRED
ctx.load_verify_locations(a.ca)

srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
srv.settimeout(30)
with open(a.ready + ".tmp", "w") as f:
    f.write("%d\n" % srv.getsockname()[1])
import os
os.rename(a.ready + ".tmp", a.ready)
conn, _ = srv.accept()
conn.settimeout(30)
try:
    tls = ctx.wrap_socket(conn, server_side=True)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = tls.recv(4096)
        if not chunk:
            break
        data += chunk
    # The body too: closing with unread bytes would reset the connection.
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    while len(body) < length:
        chunk = tls.recv(4096)
        if not chunk:
            break
        body += chunk
    cn = ""
    for rdn in tls.getpeercert().get("subject", ()):
        for k, v in rdn:
            if k == "commonName":
                cn = v
    body = cn.encode("utf-8")
    tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
    tls.close()
except (ssl.SSLError, OSError):
    pass
