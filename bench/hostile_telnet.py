#!/usr/bin/env python3
"""A hostile RFC 2217 server on 127.0.0.1, for bench/hostile_net.sh.

It takes every connection, agrees to COM port control and answers the line settings kordel
asks for (19200 baud, 8 data bits, no parity, 2 stop bits), and from then on sends a Telnet
command without end and never reads again:

  do-flood   IAC DO 24 (an option the client refuses: every one asks for an answer)
  nop-flood  IAC NOP (no data, no answer)

Usage: hostile_telnet.py MODE PORT_FILE
The port it listens on (a free one) is written to PORT_FILE.
"""
import socket
import sys
import threading

IAC, DO, WILL, SB, SE, NOP = 0xFF, 0xFD, 0xFB, 0xFA, 0xF0, 0xF1
COM_PORT = 44


def answers():
    out = bytes([IAC, WILL, COM_PORT, IAC, DO, COM_PORT])
    for command, value in ((101, b"\x00\x00\x4b\x00"), (102, b"\x08"), (103, b"\x01"), (104, b"\x02")):
        out += bytes([IAC, SB, COM_PORT, command]) + value + bytes([IAC, SE])
    return out


def serve(conn, mode):
    block = bytes([IAC, DO, 24] if mode == "do-flood" else [IAC, NOP]) * 4096
    try:
        conn.sendall(answers())
        while True:
            conn.sendall(block)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    mode, port_file = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(port_file, "w") as f:
        f.write(str(listener.getsockname()[1]))
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()
