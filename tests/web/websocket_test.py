"""The page's SCPI WebSocket at /scpi as a client sees it, through wsproto (Debian's
python3-wsproto): a reply for every message in order, a session of its own per WebSocket,
a scan's readings streamed in DATA:REMove?'s format with the scan's start, bounded input,
and the connection's end stopping its scan."""

import json
import os
import signal
import socket
import time
import unittest

from wsproto import ConnectionType, WSConnection
from wsproto.events import (AcceptConnection, BytesMessage, CloseConnection, Message, Ping, RejectConnection, Request,
                            TextMessage)

from webtest import TIMEOUT, webservice


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.ws = WSConnection(ConnectionType.CLIENT)
        host = "127.0.0.1:%d" % port
        self.sock.sendall(self.ws.send(Request(host=host, target="/scpi",
                                               extra_headers=[(b"origin", ("http://" + host).encode())])))
        self.frames = []
        self.closed = None
        self.parts = []
        while not self.ws.state.name == "OPEN":
            self.pump()

    def pump(self):
        data = self.sock.recv(65536)
        self.ws.receive_data(data or None)
        for event in self.ws.events():
            if isinstance(event, (AcceptConnection, RejectConnection)):
                continue
            if isinstance(event, Message):
                self.parts.append(event.data)
                if event.message_finished:
                    whole = "".join(self.parts) if isinstance(event, TextMessage) else b"".join(self.parts)
                    self.parts = []
                    self.frames.append(json.loads(whole))
            elif isinstance(event, Ping):
                self.sock.sendall(self.ws.send(event.response()))
            elif isinstance(event, CloseConnection):
                self.closed = event.code
        if not data and self.closed is None:
            self.closed = "eof"

    def send(self, text, binary=False):
        self.sock.sendall(self.ws.send(BytesMessage(data=text) if binary else TextMessage(data=text)))

    def next(self, kind="reply"):
        """The next frame that has the key, other frames kept aside."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            for i, frame in enumerate(self.frames):
                if kind in frame:
                    return self.frames.pop(i)
            if self.closed is not None:
                raise EOFError("closed: %r" % self.closed)
            self.pump()
        raise AssertionError("no %s frame" % kind)

    def query(self, text):
        self.send(text)
        return self.next()["reply"]

    def close(self):
        self.sock.close()


class Protocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = webservice(ch0=512, ch1=871)

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def connect(self):
        client = Client(self.service.httpport)
        self.addCleanup(client.close)
        return client

    def test_every_message_gets_one_reply_in_order(self):
        client = self.connect()
        for message in ("*IDN?", "ROUT:CLOS (@0)", "ROUT:CLOS? (@0:3);:MEAS:VOLT:RAW? (@1)\n", "BOGUS", "SYST:ERR?"):
            client.send(message)
        replies = [client.next()["reply"] for _ in range(5)]
        self.assertEqual(replies, [self.service.query("*IDN?"), "", "1,0,0,0;871", "",
                                   '-113,"Undefined header;BOGUS"'])
        self.assertEqual(client.query("ROUT:OPEN (@0);:ROUT:CLOS? (@0)"), "0")
        client.send("*IDN?", binary=True)
        self.assertEqual(client.next()["reply"], self.service.query("*IDN?"))
        self.assertEqual(client.query('SYST:ERR?;:SYST:INT:TITL?'), '0,"No error";"TIXOR en LPT1:"')

    def test_each_websocket_is_a_session_of_its_own(self):
        first, second = self.connect(), self.connect()
        first.query("*ESE 32;BOGUS")
        self.assertEqual(second.query("*ESE?;:SYST:ERR:COUN?"), "0;0")
        self.assertEqual(first.query("*ESE?;:SYST:ERR:COUN?"), "32;1")

    def test_a_scan_streams_its_readings_with_its_start(self):
        client = self.connect()
        before = time.time() * 1000
        self.assertEqual(client.query("CONF:VOLT (@0,1);:TRIG:SOUR TIM;TIM 0.01;COUN 50;:INIT"), "")
        readings, start = [], None
        while len(readings) < 100:
            frame = client.next("readings")
            start = frame["start"] if start is None else start
            self.assertEqual(frame["start"], start, "one scan, one start")
            values = frame["readings"].split(",")
            readings += [values[i:i + 3] for i in range(0, len(values), 3)]
        after = time.time() * 1000
        self.assertEqual(len(readings), 100, "every reading of the scan, once")
        self.assertLessEqual(before - 50, start)
        self.assertLessEqual(start, after)
        self.assertEqual([r[2] for r in readings], ["0", "1"] * 50)
        self.assertEqual({(r[0], r[2]) for r in readings}, {("2.5", "0"), ("4.2529296875", "1")})
        seconds = [float(r[1]) for r in readings]
        self.assertEqual(seconds, sorted(seconds))
        self.assertEqual(client.query("DATA:POIN?"), "0", "the stream takes the buffer's readings")

    def test_input_is_bounded_and_the_end_stops_the_scan(self):
        client = self.connect()
        client.query("CONF:VOLT (@0);:TRIG:SOUR TIM;TIM 0.05;COUN INF;:INIT")
        client.next("readings")
        client.send("*IDN?;" * 12000)  # 72000 bytes, more than a message may hold
        with self.assertRaises(EOFError):
            client.next()
        self.assertEqual(client.closed, 1009)
        self.service.settle()
        reads = len(self.service.tracelines())
        time.sleep(0.3)
        self.service.settle()
        # Only the settle's own read, and no more of the scan's.
        self.assertLessEqual(len(self.service.tracelines()) - reads, 43 * 2)

    def test_a_worker_started_again_holds_no_connection_of_the_page(self):
        # A connection of the page must end when the service ends it: a copy in a worker
        # started while it was open would keep it up behind the service's back.
        client = self.connect()
        self.assertEqual(client.query("MEAS:VOLT:RAW? (@0)"), "512")
        old = self.service.worker()
        os.kill(old, signal.SIGKILL)
        deadline = time.monotonic() + TIMEOUT
        while self.service.worker() in (None, old) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(client.query("MEAS:VOLT:RAW? (@0)"), "512")
        worker = self.service.worker()
        fds = "/proc/%d/fd" % worker
        sockets = sorted(int(fd) for fd in os.listdir(fds) if os.readlink(os.path.join(fds, fd)).startswith("socket:"))
        self.assertEqual(sockets, [3], "the worker's one socket is its channel to the service")


if __name__ == "__main__":
    unittest.main()
