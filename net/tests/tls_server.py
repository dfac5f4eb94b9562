"""Loopback TLS servers for the TLS channel's tests, one port per way of
answering. Each connection's TLS runs over memory buffers, so the server
decides exactly which bytes go on the wire and when.

    tls_server.py PORTFILE NAME:MODE:CERT:KEY ...

Writes "NAME PORT" lines to PORTFILE once every listener is up, then serves
until killed. A NAME ending in 6 listens on ::1, any other on 127.0.0.1.
Modes:
    echo      every piece of plaintext received is sent back at once
    trickle   as echo, but in records of 100 bytes, and every byte on the wire
              (the handshake's too) in pieces of 1 to 4,000 bytes, 1 ms apart
    cut       answers the first request with half of its first record, then
              closes
    reset     as cut, then resets the connection
    notify    answers the first request, then ends TLS (close_notify)
    old       echo, but speaks nothing newer than TLS 1.1
    plain     echo without TLS, for comparing costs
"""
import os
import socket
import ssl
import struct
import sys
import threading
import time
import warnings


def context(mode, cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if mode == "old":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            ctx.minimum_version = ssl.TLSVersion.TLSv1
            ctx.maximum_version = ssl.TLSVersion.TLSv1_1
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.load_cert_chain(cert, key)
    return ctx


# Pieces small enough to split record headers, large enough to end soon.
TRICKLE = (1, 2, 3, 5, 7, 100, 1000, 4000)


class Session:
    def __init__(self, conn, ctx, mode):
        self.conn, self.mode = conn, mode
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = ctx.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def flush(self, data=None):
        data = self.outgoing.read() if data is None else data
        if self.mode != "trickle":
            self.conn.sendall(data)
            return
        at, step = 0, 0
        while at < len(data):
            size = TRICKLE[step % len(TRICKLE)]
            self.conn.sendall(data[at:at + size])
            at += size
            step += 1
            time.sleep(0.001)

    def fill(self):
        data = self.conn.recv(65536)
        if not data:
            raise EOFError
        self.incoming.write(data)

    def run(self):
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self.flush()
                self.fill()
            except ssl.SSLError:
                self.flush()  # the alert that says why
                raise
        self.flush()
        while True:
            try:
                data = self.tls.read(65536)
            except ssl.SSLWantReadError:
                self.flush()
                self.fill()
                continue
            except ssl.SSLZeroReturnError:
                return
            if not data:
                return
            self.answer(data)

    def answer(self, data):
        if self.mode == "trickle":
            for at in range(0, len(data), 100):
                self.tls.write(data[at:at + 100])
            self.flush()
        elif self.mode in ("cut", "reset"):
            self.flush()
            self.tls.write(data)
            wire = self.outgoing.read()
            length = struct.unpack(">H", wire[3:5])[0]
            self.conn.sendall(wire[:5 + length // 2])
            time.sleep(0.05)
            if self.mode == "reset":
                self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            raise EOFError
        elif self.mode == "notify":
            self.tls.write(data)
            self.flush()
            try:
                self.tls.unwrap()
            except ssl.SSLWantReadError:
                pass
            self.flush()
            time.sleep(0.2)
            raise EOFError
        else:
            self.tls.write(data)
            self.flush()


def echo_plain(conn):
    while True:
        data = conn.recv(65536)
        if not data:
            return
        conn.sendall(data)


def serve_one(conn, ctx, mode):
    with conn:
        conn.settimeout(30)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            if mode == "plain":
                echo_plain(conn)
                return
            Session(conn, ctx, mode).run()
        except (EOFError, OSError, ssl.SSLError):
            pass


def listen(ctx, mode, listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_one, args=(conn, ctx, mode), daemon=True).start()


def main():
    port_file, listeners = sys.argv[1], sys.argv[2:]
    lines = []
    for entry in listeners:
        name, mode, cert, key = entry.split(":")
        ipv6 = name.endswith("6")
        listener = socket.socket(socket.AF_INET6 if ipv6 else socket.AF_INET)
        listener.bind(("::1" if ipv6 else "127.0.0.1", 0))
        listener.listen(16)
        lines.append("%s %d\n" % (name, listener.getsockname()[1]))
        threading.Thread(target=listen, args=(context(mode, cert, key), mode, listener), daemon=True).start()
    with open(port_file + ".part", "w") as out:
        out.writelines(lines)
    os.rename(port_file + ".part", port_file)
    threading.Event().wait()


if __name__ == "__main__":
    main()
