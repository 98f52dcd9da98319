"""tixor serve started the way systemd starts it from tixor.socket: listening sockets handed
in (LISTEN_PID, LISTEN_FDS, LISTEN_FDNAMES), readiness told to NOTIFY_SOCKET. The service runs
on the simulator; the sockets and the notification socket are the test's own."""

import http.client
import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

from systemdtest import (MANAGER, TIMEOUT, TIXOR, Launch, Notifications, descriptors, environment, folder, inode,
                         listening, served, tcpclient, text, unixclient, worker)

O_CLOEXEC = 0o2000000


class HandedIn(unittest.TestCase):
    def setUp(self):
        self.folder = folder(self)
        self.notifications = Notifications(self.folder)
        self.addCleanup(self.notifications.close)
        self.runtime = os.path.join(self.folder, "runtime")
        os.mkdir(self.runtime)
        self.env = environment(NOTIFY_SOCKET=self.notifications.path, XDG_RUNTIME_DIR=self.runtime)
        self.log = os.path.join(self.folder, "log")

    def launch(self, handed, names="scpi:scpi", arguments=(), **options):
        service = Launch([TIXOR, "--sim", "serve", *arguments], self.env, self.log, handed=handed, names=names,
                         **options)
        self.addCleanup(service.kill)
        return service

    def test_serves_on_the_sockets_handed_in_and_notifies_ready_and_stopping(self):
        path = os.path.join(self.folder, "tixor.sock")
        unix = listening(self, socket.AF_UNIX, path)
        tcp = listening(self, socket.AF_INET, ("127.0.0.1", 0))
        service = self.launch([unix, tcp])
        self.notifications.wait("READY=1")
        tcpname = "127.0.0.1:%d" % tcp.getsockname()[1]
        self.assertEqual(served(self.notifications), {"unix": [path], "tcp": [tcpname]},
                         "the handed-in sockets replace the default ones")
        clients = [unixclient(path), tcpclient(tcpname)]
        for client in clients:
            self.assertRegex(client.query("MEAS:VOLT:RAW? (@0);*IDN?"), r";lxtixor,TIXOR en LPT1:,0,")
        self.assertEqual(os.listdir(self.runtime), [], "no default socket of its own")

        # The supervisor holds the two sockets and the two connections, close-on-exec like
        # everything it opened; its worker (which has answered) holds only its standard
        # streams and its channel, and none of the variables meant for the supervisor alone.
        held = descriptors(service.pid)
        targets = [target for target, _ in held.values()]
        self.assertIn(inode(unix), targets)
        self.assertIn(inode(tcp), targets)
        self.assertGreaterEqual(sum(target.startswith("socket:") for target in targets), 5)
        for fd, (target, flags) in held.items():
            if fd > 2:
                self.assertTrue(flags & O_CLOEXEC, "descriptor %d (%s) of the supervisor is inherited by an exec" %
                                (fd, target))
        for client in clients:
            client.close()
        child = worker(service.pid)
        self.assertEqual(sorted(descriptors(child)), [0, 1, 2, 3])
        with open("/proc/%d/environ" % child, "rb") as text:
            names = {entry.split(b"=", 1)[0].decode() for entry in text.read().split(b"\0") if entry}
        self.assertFalse(names & set(MANAGER), names & set(MANAGER))

        self.assertEqual(service.stop(), 0, service.logtext())
        self.notifications.wait("STOPPING=1")
        self.assertTrue(os.path.exists(path), "the socket file is the service manager's, left in place")

    def test_sockets_without_names_are_the_instruments_and_own_sockets_open_beside_them(self):
        handed = listening(self, socket.AF_UNIX, os.path.join(self.folder, "handed.sock"))
        own = os.path.join(self.folder, "own.sock")
        self.launch([handed], names=None, arguments=["--socket", own])
        self.notifications.wait("READY=1")
        self.assertEqual(served(self.notifications)["unix"], [handed.getsockname(), own])
        for path in (handed.getsockname(), own):
            client = unixclient(path)
            self.assertEqual(client.query("SYST:ERR?"), '0,"No error"')
            client.close()

    def test_tixor_socket_names_the_default_socket(self):
        path = os.path.join(self.folder, "chosen.sock")
        self.env["TIXOR_SOCKET"] = path
        service = Launch([TIXOR, "--sim", "serve", "--listen", "127.0.0.1:0", "--no-http"], self.env, self.log)
        self.addCleanup(service.kill)
        self.notifications.wait("READY=1")
        self.assertEqual(served(self.notifications)["unix"], [path])

    def test_variables_meant_for_another_process_are_ignored(self):
        handed = listening(self, socket.AF_UNIX, os.path.join(self.folder, "handed.sock"))
        own = os.path.join(self.folder, "own.sock")
        service = self.launch([handed], arguments=["--socket", own, "--listen", "127.0.0.1:0", "--no-http"], listenpid=1)
        self.notifications.wait("READY=1")
        addresses = served(self.notifications)
        self.assertEqual(addresses["unix"], [own])
        self.assertEqual(len(addresses["tcp"]), 1)
        client = unixclient(own)
        self.assertTrue(client.query("MEAS:VOLT:RAW? (@0)").isdigit())  # the worker has answered
        client.close()
        self.assertEqual(sorted(descriptors(worker(service.pid))), [0, 1, 2, 3])

    def test_the_web_pages_socket_is_handed_in_by_its_name(self):
        unix = listening(self, socket.AF_UNIX, os.path.join(self.folder, "tixor.sock"))
        page = listening(self, socket.AF_INET, ("127.0.0.1", 0))
        self.launch([unix, page], names="scpi:http")
        self.notifications.wait("READY=1")
        address = "127.0.0.1:%d" % page.getsockname()[1]
        self.assertEqual(served(self.notifications)["tcp"], ["http://%s/" % address])
        connection = http.client.HTTPConnection(address, timeout=TIMEOUT)
        connection.request("GET", "/")
        self.assertEqual(connection.getresponse().status, 200)
        connection.close()

    def test_hand_ins_that_make_no_sense_are_refused_with_the_reason(self):
        datagram = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(datagram.close)
        cases = [
            ("an unknown name", "scpi:web", None, "named 'web', which this service does not know"),
            ("fewer names than sockets", "scpi", None, "LISTEN_FDNAMES names 1 sockets, LISTEN_FDS hands in 2"),
            ("a socket that does not listen", "scpi:scpi", datagram, "is not a listening stream socket"),
            ("a LISTEN_PID that is no number", "scpi:scpi", None, "LISTEN_PID is not a process number"),
        ]
        for what, names, second, message in cases:
            with self.subTest(what):
                open(self.log, "w").close()
                first = listening(self, socket.AF_UNIX, os.path.join(self.folder, "first.sock"))
                other = second or listening(self, socket.AF_INET, ("127.0.0.1", 0))
                service = self.launch([first, other], names=names,
                                      listenpid="x" if what.startswith("a LISTEN_PID") else None)
                self.assertEqual(service.wait(), 1, service.logtext())
                self.assertIn(message, service.logtext())
                self.assertNotIn("READY=1", "".join(self.notifications.received))
                first.close()
                os.unlink(os.path.join(self.folder, "first.sock"))

    @unittest.skipIf(shutil.which("systemd-socket-activate") is None, "needs systemd-socket-activate")
    def test_systemds_own_socket_activation_starts_it_on_the_first_connection(self):
        path = os.path.join(self.folder, "tixor.sock")
        with open(self.log, "wb") as log:
            activator = subprocess.Popen(["systemd-socket-activate", "-l", path, "--fdname=scpi", "-E",
                                          "NOTIFY_SOCKET", TIXOR, "--sim", "serve"],
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=self.env)
        try:
            deadline = time.monotonic() + TIMEOUT
            while not os.path.exists(path) and activator.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(path), text(self.log))
            client = unixclient(path)  # this connection starts the service
            self.assertRegex(client.query("*IDN?"), r"^lxtixor,")
            client.close()
            self.notifications.wait("READY=1")
            self.assertEqual(served(self.notifications)["unix"], [path])
            activator.send_signal(signal.SIGTERM)
            self.assertEqual(activator.wait(TIMEOUT), 0, text(self.log))
            self.notifications.wait("STOPPING=1")
        finally:
            if activator.poll() is None:
                activator.kill()
                activator.wait()


if __name__ == "__main__":
    unittest.main()
