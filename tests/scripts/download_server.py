"""A local HTTP(S) server with the answers the launcher's download test needs, one per path.

Run: download_server.py PORT_FILE [CERT KEY]; writes its port to PORT_FILE once listening on
127.0.0.1. Paths: /ok, /missing, /redirect, /exact (64 MiB), /over (64 MiB and more),
/trickle-headers, /trickle-body, /stall.
"""
import socket
import ssl
import sys
import threading
import time

LIMIT = 67_108_864
CHUNK = b"\0" * (1 << 20)


def send_body(conn, size):
    left = size
    while left > 0:
        n = min(left, len(CHUNK))
        conn.sendall(CHUNK[:n])
        left -= n


def answer(conn):
    request = b""
    while b"\r\n\r\n" not in request and len(request) < 65536:
        data = conn.recv(4096)
        if not data:
            return
        request += data
    path = request.split(b" ", 2)[1].decode("ascii", "replace")
    if path == "/ok":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + b"x" * 1000)
    elif path == "/missing":
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    elif path == "/redirect":
        conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    elif path in ("/exact", "/over"):
        size = LIMIT if path == "/exact" else LIMIT + 4096
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % size)
        send_body(conn, size)
    elif path == "/trickle-headers":
        # Never idle long enough for a per-operation time-out; done only after a minute.
        conn.sendall(b"HTTP/1.1 200 OK\r\n")
        for _ in range(200):
            conn.sendall(b"X-Slow: 1\r\n")
            time.sleep(0.3)
        conn.sendall(b"Content-Length: 0\r\n\r\n")
    elif path == "/trickle-body":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 200\r\nConnection: close\r\n\r\n")
        for _ in range(200):
            conn.sendall(b"x")
            time.sleep(0.3)
    elif path == "/stall":
        time.sleep(120)


def serve(conn, context):
    try:
        if context:
            conn = context.wrap_socket(conn, server_side=True)
        conn.settimeout(120)
        answer(conn)
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    context = None
    if len(sys.argv) == 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(sys.argv[1], "w") as out:
        out.write(str(listener.getsockname()[1]))
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, context), daemon=True).start()


if __name__ == "__main__":
    main()
