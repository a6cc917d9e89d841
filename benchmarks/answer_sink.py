#!/usr/bin/python3
"""A server of precomputed answers, for the bound of an answer format.

answer_sink.py PORT DIR: answers each request to /NAME with the bytes of
DIR/NAME (Content-Length, status 200), written while the request's body
(Content-Length) is read and dropped, as zkpps-serve answers a batch while
it reads it. One thread a connection, one request a connection; /healthz
answers "ok". It prices nothing: what a client and loopback take to carry
the same bytes both ways is what it shows.
"""
import os
import socket
import sys
import threading


def serve(conn, root):
    with conn:
        buf = b""
        while b"\r\n\r\n" not in buf:
            more = conn.recv(65536)
            if not more:
                return
            buf += more
        head, rest = buf.split(b"\r\n\r\n", 1)
        lines = head.split(b"\r\n")
        name = os.path.basename(lines[0].split(b" ")[1].decode("ascii", "replace"))
        length = 0
        for line in lines[1:]:
            key, _, value = line.partition(b":")
            if key.strip().lower() == b"content-length":
                length = int(value)
        if name == "healthz":
            answer = b"ok\n"
        else:
            with open(os.path.join(root, name), "rb") as f:
                answer = f.read()
        left = length - len(rest)

        def drain():
            nonlocal left
            room = bytearray(1 << 20)
            while left > 0:
                got = conn.recv_into(room)
                if got == 0:
                    return
                left -= got

        reader = threading.Thread(target=drain)
        reader.start()
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(answer))
        conn.sendall(answer)
        reader.join()


def main():
    port, root = int(sys.argv[1]), sys.argv[2]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, root), daemon=True).start()


if __name__ == "__main__":
    main()
