#!/usr/bin/python3
"""readswitch.py: a minimal SCPI client of tixor serve, with Python's standard library alone.
Any Python 3 will do, 64-bit included: the service loads the library, not its clients. It
prints the interface's title and both analog inputs in volts, then closes relay 0 and reads
it back:

    TIXOR en LPT1:
    input 0: 2.500 V
    input 1: 1.250 V
    relay 0 closed, reads back 1

Start the service first (README.md, "The interface as an instrument"), on the interface or
on the simulator:

    tixor --sim --ch0 512 --ch1 256 serve --socket /tmp/tixor.sock --listen 127.0.0.1:5025

then give the client the service's Unix socket or its TCP address (default 127.0.0.1:5025):

    python3 readswitch.py /tmp/tixor.sock
    python3 readswitch.py 127.0.0.1:5025

The relay stays closed when the client ends: the relays belong to the instrument, not to a
connection (ROUT:OPEN (@0) opens it again). A command that fails answers nothing or 9.91E37,
and the service queues its error for this connection alone: SYSTem:ERRor? gives the oldest.
"""
import socket
import sys


class Instrument:
    """One connection to the service: each message is a line, and so is each response."""

    def __init__(self, address):
        if "/" in address:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.settimeout(10)
            self.sock.connect(address)
        else:
            host, _, port = address.rpartition(":")
            self.sock = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        self.pending = b""

    def write(self, message):
        self.sock.sendall(message.encode("ascii") + b"\n")

    def query(self, message):
        self.write(message)
        while b"\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the service closed the connection")
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode("utf-8")  # the library's failure reports have accents


def main():
    tixor = Instrument(sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1:5025")
    print(tixor.query("*IDN?").split(",")[1])  # lxtixor,TIXOR en LPT1:,0,1.0.0
    for number, volts in enumerate(tixor.query("MEAS:VOLT? (@0,1)").split(",")):
        print("input %d: %.3f V" % (number, float(volts)))
    tixor.write("ROUT:CLOS (@0)")
    print("relay 0 closed, reads back %s" % tixor.query("ROUT:CLOS? (@0)"))
    error = tixor.query("SYST:ERR?")
    if not error.startswith("0,"):
        sys.exit("readswitch.py: " + error)


if __name__ == "__main__":
    main()
