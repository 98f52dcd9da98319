"""tixor serve started as root with --user: what the running service and its worker hold, as
/proc/PID/status shows it. Both run in user and mount namespaces of their own: the machine's
users are mapped one to one, so the capabilities are real within the namespace and reach
nothing outside it, and /dev/port is a plain file that the library reads and writes as it
would the device (owned by root, group nogroup, mode 0660, as the udev rule leaves the
device for the group tixor)."""

import os
import socket
import stat
import subprocess
import time
import unittest

from systemdtest import (NOBODY, RAWIO, TIMEOUT, TIXOR, Launch, Notifications, capabilities, children, descriptors,
                         environment, folder, namespaces_available, served, status, text, unixclient, worker)

PORT_DATA = 888


def briefworker(pid):
    """The status of a worker of the service that lives a few milliseconds only (it cannot
    open the port, and the service starts another after a pause): looked for without a pause."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        for child in children(pid):
            try:
                return status(child)
            except FileNotFoundError:
                continue  # gone between the two looks
    raise AssertionError("no worker under %d" % pid)
EVERY_STATE = ("Uid", "Gid", "Groups", "NoNewPrivs")


class Switch(unittest.TestCase):
    def setUp(self):
        reason = namespaces_available()
        if reason:
            self.skipTest(reason)
        self.folder = folder(self)
        self.run = os.path.join(self.folder, "run")  # the service's own, for its socket
        os.mkdir(self.run)
        os.chown(self.run, NOBODY, NOBODY)
        self.socket = os.path.join(self.run, "tixor.sock")
        self.port = os.path.join(self.folder, "port")
        with open(self.port, "wb") as port:
            port.write(bytes(65536))
        os.chown(self.port, 0, NOBODY)
        os.chmod(self.port, 0o660)
        self.notifications = Notifications(self.folder)
        self.addCleanup(self.notifications.close)
        self.log = os.path.join(self.folder, "log")

    def start(self, *arguments, socket=True):
        service = Launch([TIXOR, "serve", *(["--socket", self.socket] if socket else []), "--listen", "127.0.0.1:0",
                          "--no-http", *arguments],
                         environment(NOTIFY_SOCKET=self.notifications.path,
                                     TIXOR_LOCK_FILE=os.path.join(self.run, "tixor.lock")), self.log, namespace=True,
                         portfile=self.port, run=not socket, groups=[4, 24, NOBODY])
        self.addCleanup(service.kill)
        self.notifications.wait("READY=1")
        return service

    def relays(self):
        with open(self.port, "rb") as port:
            port.seek(PORT_DATA)
            return port.read(1)[0] & 0x0F

    def assertWorker(self, pid, uid):
        """The worker (once it has answered): CAP_SYS_RAWIO to use, nothing to hand on to an
        exec, nothing else open."""
        fields = status(pid)
        self.assertEqual(fields["Uid"].split(), [str(uid)] * 4)
        self.assertEqual(capabilities(pid), {"CapInh": 0, "CapPrm": RAWIO, "CapEff": RAWIO, "CapBnd": RAWIO,
                                             "CapAmb": 0})
        self.assertEqual(fields["NoNewPrivs"], "1")
        self.assertEqual(sorted(descriptors(pid)), [0, 1, 2, 3], "only its standard streams and its channel")

    def test_user_keeps_cap_sys_rawio_alone_in_the_service_and_its_worker(self):
        service = self.start("--user", "nobody")
        fields = status(service.pid)
        self.assertEqual({name: fields[name].split() for name in EVERY_STATE},
                         {"Uid": [str(NOBODY)] * 4, "Gid": [str(NOBODY)] * 4, "Groups": [], "NoNewPrivs": ["1"]})
        self.assertEqual(capabilities(service.pid), {"CapInh": RAWIO, "CapPrm": RAWIO, "CapEff": RAWIO,
                                                     "CapBnd": RAWIO, "CapAmb": RAWIO})
        info = os.stat(self.socket)
        self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)), (NOBODY, NOBODY, 0o660))

        # The worker, as nobody, reaches the port: a relay closed is in the port file.
        client = unixclient(self.socket)
        self.assertEqual(client.query("ROUT:CLOS (@0,2);*OPC?"), "1")
        self.assertEqual(self.relays(), 0b0101)
        first = worker(service.pid)
        self.assertWorker(first, NOBODY)
        self.assertEqual(status(first)["Groups"].split(), [])

        # A worker started again while a client is connected holds the same, and none of
        # the supervisor's connections or listeners.
        os.kill(first, 9)
        second = worker(service.pid, other=first)
        self.assertEqual(client.query("ROUT:CLOS (@1);*OPC?"), "1")  # served by the second worker
        self.assertWorker(second, NOBODY)
        self.assertEqual(self.relays(), 0b0111)
        client.close()

        self.assertEqual(service.stop(), 0, service.logtext())
        self.assertFalse(os.path.exists(self.socket), "the service, as nobody, removes its socket")
        self.assertIn("running as nobody with CAP_SYS_RAWIO alone", service.logtext())

    def test_group_replaces_the_users_own_for_the_service_and_its_socket(self):
        service = self.start("--user", "nobody", "--group", "100")
        self.assertEqual(status(service.pid)["Gid"].split(), ["100"] * 4)
        self.assertEqual(briefworker(service.pid)["Gid"].split(), ["100"] * 4)
        self.assertEqual(os.stat(self.socket).st_gid, 100)
        # The port file's group is nogroup, which the service had among its supplementary
        # groups and no longer has.
        client = unixclient(self.socket)
        client.send("ROUT:CLOS (@0)")
        self.assertEqual(client.query("SYST:ERR?").split(",")[0], "-240", "the worker cannot open the port")
        client.close()

    def test_the_default_socket_and_its_folder_are_made_for_the_user(self):
        # /run is a private tmpfs in the service's namespace, seen here through /proc/PID/root.
        service = self.start("--user", "nobody", socket=False)
        folder = "/proc/%d/root/run/tixor" % service.pid
        info = os.stat(folder)
        self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)), (NOBODY, NOBODY, 0o755))
        self.assertEqual(served(self.notifications)["unix"], ["/run/tixor/tixor.sock"])
        client = unixclient(folder + "/tixor.sock")
        self.assertEqual(client.query("SYST:ERR?"), '0,"No error"')
        client.close()
        # The folder stays readable through a descriptor once the namespace is gone.
        held = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, held)
        self.assertEqual(service.stop(), 0, service.logtext())
        self.assertEqual(os.listdir(held), [], "the service, as nobody, removes its socket")

    def test_root_without_user_still_leaves_the_worker_cap_sys_rawio_alone(self):
        service = self.start()
        self.assertEqual(status(service.pid)["Uid"].split(), ["0"] * 4)
        client = unixclient(self.socket)
        self.assertEqual(client.query("ROUT:CLOS (@3);*OPC?"), "1")
        self.assertEqual(self.relays(), 0b1000)
        client.close()
        self.assertWorker(worker(service.pid), 0)
        self.assertIn("running as root: --user NAME", service.logtext())


class Refusals(unittest.TestCase):
    def test_identities_that_cannot_be_taken_are_refused_before_any_socket_is_opened(self):
        where = folder(self)
        socket_path = os.path.join(where, "tixor.sock")
        cases = [
            (["--user", "no-such-user-here"], 2, "--user: there is no user 'no-such-user-here'", 0),
            (["--user", "nobody", "--group", "no-such-group-here"], 2, "--group: there is no group", 0),
            # Numbers that fit no gid_t, or wrap into one, name no group.
            (["--user", "nobody", "--group", " -5"], 2, "--group: there is no group ' -5'", 0),
            (["--socket-group", "99999999999"], 1, "--socket-group: there is no group '99999999999'", 0),
            (["--socket-group", "-5"], 1, "--socket-group: there is no group '-5'", 0),
            (["--user", "4242424"], 2, "a number without an account needs --group", 0),
            (["--group", "nogroup"], 2, "--group goes with --user", 0),
            (["--user", "nobody"], 1, "--user needs the service started as root (it runs as UID 65534)", NOBODY),
        ]
        for arguments, code, message, uid in cases:
            with self.subTest(arguments=arguments, uid=uid):
                if os.geteuid() != uid and os.geteuid() != 0:
                    self.skipTest("needs root to run as UID %d" % uid)
                identity = {"user": uid, "group": uid, "extra_groups": []} if uid != os.geteuid() else {}
                result = subprocess.run([TIXOR, "--sim", "serve", "--socket", socket_path, "--listen", "127.0.0.1:0",
                                         "--no-http", *arguments], env=environment(), capture_output=True, text=True,
                                        timeout=TIMEOUT, **identity)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(socket_path))


if __name__ == "__main__":
    unittest.main()
