"""The tixor commands as clients of tixor serve: each command through a service on the simulator
prints what it prints on the library in this process, relays that survive from one command to
the next, --connect to a Unix socket and to TCP, the default socket found or not, and the
failures: a target that cannot be reached, a port failure in the service, a service that ends
in the middle of a command.

Every service here has its socket, its lock file and its TCP port (127.0.0.1:0) of its own, and
every command looks for a service only where TIXOR_SOCKET says: never on the machine's."""

import csv
import io
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ET

from tool_test import LIBRARY, SVG, TIXOR, afterlines, environment, pause, runinpty, tixor, tracewrites

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from servicetest import Service  # noqa: E402  (the service tests' own: a service in a private folder)

SIMULATOR = os.path.join(os.path.dirname(LIBRARY), "libtixorsim.so")
CH0, CH1 = 300, 871


def service(*arguments, listen="127.0.0.1:0", **settings):
    """A service on the simulator with inputs 300 and 871, in a folder of its own."""
    started = Service(*arguments, ch0=CH0, ch1=CH1, listen=listen, start=False)
    started.env = environment(TIXOR_SIM_TRACE=started.trace, TIXOR_LOCK_FILE=os.path.join(started.folder, "lock"),
                              **settings)
    started.start()
    return started


def client(target=None, **settings):
    """The environment of a command that finds the service at `target` by default."""
    env = environment(**settings)
    if target is not None:
        env["TIXOR_SOCKET"] = target
    return env


def closedport():
    """A TCP port on the loopback that nothing listens on (bound, then let go)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def without_times(text, column):
    """The lines of a table with the time column left out: a scan's times are its own."""
    return [line.split(",")[:column] + line.split(",")[column + 1:] for line in text.splitlines()]


class ThroughTheService(unittest.TestCase):
    """One service for the class; every command found it on the default socket."""

    @classmethod
    def setUpClass(cls):
        cls.service = service()
        cls.env = client(cls.service.socket)

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def setUp(self):
        self.service.query("ROUT:OPEN:ALL;*OPC?")

    def direct(self, *args):
        return tixor("--sim", "--ch0", str(CH0), "--ch1", str(CH1), *args)

    def test_each_command_prints_and_ends_as_on_the_library(self):
        table = "seconds,count0,volts0,count1,volts1"
        cases = [
            (["info"], None),
            (["read"], None),
            (["read", "1", "0", "1"], None),
            (["relays"], None),
            (["relay", "2", "on", "0", "1", "3", "0"], None),
            (["restore"], None),
            (["reinit"], None),
            (["watch", "--count", "3", "--interval", "0.02"], lambda out: [line.split("\t")[1:] for line in out.splitlines()]),
            (["record", "--duration", "0.1", "--interval", "0.05", "-o", "-"],
             lambda out: sorted(set(map(tuple, without_times(out, 0))))),
        ]
        for args, compare in cases:
            with self.subTest(args=args):
                self.setUp()
                alone, through = self.direct(*args), tixor(*args, env=self.env)
                self.assertEqual(through.returncode, alone.returncode, through.stderr)
                self.assertEqual(through.returncode, 0, through.stderr)
                if compare is None:
                    self.assertEqual(through.stdout, alone.stdout)
                else:
                    self.assertEqual(compare(through.stdout), compare(alone.stdout))
                if args[0] == "record":
                    # The scan's times, from its start: sweep k at k x 0.05 s or later. Only a
                    # pause of the machine across the planned end gives up the last ones.
                    self.assertEqual(through.stdout.splitlines()[0], table)
                    times = [float(line.split(",")[0]) for line in through.stdout.splitlines()[1:]]
                    self.assertEqual(times, sorted(times))
                    self.assertTrue(all(t >= k * 0.05 - 1e-6 for k, t in enumerate(times)), times)
                    if len(times) != 3:
                        self.assertIn("could not keep up", through.stderr)

    def test_on_a_terminal_the_names_are_the_librarys(self):
        for args in [["info"], ["read"], ["relays"], ["restore"], ["reinit"]]:
            with self.subTest(args=args):
                self.setUp()
                status, alone, _, _ = runinpty(["--sim", "--ch0", str(CH0), "--ch1", str(CH1), *args])
                through_status, through, _, _ = runinpty(args, env=self.env)
                self.assertEqual(through_status, status)
                if args[0] == "relays":
                    # The lines are the same; the note after them says where the states come from.
                    alone, through = alone.split("tixor: ")[0], through.split("tixor: ")[0]
                self.assertEqual(through, alone)

    def test_relays_through_the_service_stay_from_one_command_to_the_next(self):
        before = len(tracewrites(self.service.trace))
        for target in [None, self.service.socket, "127.0.0.1:%d" % self.service.port]:
            with self.subTest(connect=target):
                self.setUp()
                connect = ["--connect", target] if target else []
                for relay in ["1", "2"]:
                    result = tixor(*connect, "relay", relay, "on", env=self.env)
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (0, relay + "\ton\n", ""))
                result = tixor(*connect, "relays", env=self.env)
                self.assertEqual(result.stdout, "0\toff\n1\ton\n2\ton\n3\toff\n")
                where = target or self.service.socket
                self.assertEqual(result.stderr, "tixor: the relays as the service at %s keeps them for all its clients\n"
                                 % where)
                self.assertEqual(self.service.query("ROUT:CLOS? (@0:3)"), "0,1,1,0")
        # On the lines: the second switch kept relay 1 on (D1 and D2 high).
        writes = tracewrites(self.service.trace)
        self.assertGreater(len(writes), before)
        self.assertEqual(writes[-1] & 0x0F, 0b0110)

    def test_relays_run_directly_say_whose_states_they_are(self):
        result = self.direct("relays")
        self.assertEqual(result.stdout, "0\toff\n1\toff\n2\toff\n3\toff\n")
        self.assertIn("tixor: these are the states this run of tixor commanded, not the lines: without a service, "
                      "every run starts with all relays off", result.stderr)

    def test_record_through_the_service_keeps_what_it_took_when_stopped(self):
        with tempfile.TemporaryDirectory() as folder:
            svgfile = os.path.join(folder, "run.svg")

            def interrupt(process):
                self.assertEqual(os.listdir(folder)[0][:9], ".run.svg.", "the plot is written beside its target")
                process.send_signal(signal.SIGINT)
            status, lines, err = afterlines(["record", "--duration", "60", "--interval", "0.01", "-o", "-",
                                             "--plot", svgfile], 5, interrupt, env=self.env)
            self.assertEqual(status, 130, err)
            self.assertIn("stopped before the end", err)
            rows = list(csv.reader(io.StringIO("\n".join(lines))))
            self.assertEqual(rows[0], ["seconds", "count0", "volts0", "count1", "volts1"])
            self.assertTrue(all(row[1:] == [str(CH0), "1.46484375", str(CH1), "4.2529296875"] for row in rows[1:]))
            polylines = ET.parse(svgfile).getroot().findall(".//" + SVG + "polyline")
            self.assertEqual([len(line.get("points").split()) for line in polylines], [len(rows) - 1] * 2)
            self.assertEqual(sorted(os.listdir(folder)), ["run.svg"])

    def test_record_through_the_service_that_cannot_keep_up_ends_at_the_planned_time(self):
        with tempfile.TemporaryDirectory() as folder:
            csvfile = os.path.join(folder, "run.csv")
            result = tixor("record", "--duration", "0.5", "--interval", "0.00001", "-o", csvfile, env=self.env)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertRegex(result.stderr, r"sampling could not keep up with the interval of 0\.00001 s: "
                                            r"it reached \d+ samples/s")
            with open(csvfile) as rows:
                times = [float(line.split(",")[0]) for line in rows.read().splitlines()[1:]]
            self.assertEqual(times, sorted(times))
            self.assertLessEqual(times[-1], 0.5 + 0.00001, "no sweep taken past the planned end")
            self.assertLess(len(times), 50001)


class Finding(unittest.TestCase):
    """Without --connect a command looks on the default socket: a service that answers there
    runs it; no socket, or a stale one, and it runs on the library as before. The commands
    here have the simulator preloaded, so that their own interface (input 0 at 5) tells which
    one answered (the service's input 0 is at 300)."""

    @classmethod
    def setUpClass(cls):
        cls.service = service()
        cls.folder = tempfile.TemporaryDirectory(prefix="tixor-client-test-")
        cls.stale = os.path.join(cls.folder.name, "stale.sock")
        left = socket.socket(socket.AF_UNIX)
        left.bind(cls.stale)
        left.close()  # the file stays, and nothing listens on it

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        cls.folder.cleanup()

    def test_where_a_command_runs(self):
        cases = [
            ("a service answers", self.service.socket, ["read", "0"], "0\t300\t1.46484375\n"),
            ("no socket", os.path.join(self.folder.name, "none.sock"), ["read", "0"], "0\t5\t0.0244140625\n"),
            ("a stale socket", self.stale, ["read", "0"], "0\t5\t0.0244140625\n"),
            ("--sim", self.service.socket, ["--sim", "read", "0"], "0\t5\t0.0244140625\n"),
            ("--library", self.service.socket, ["--library", LIBRARY, "read", "0"], "0\t5\t0.0244140625\n"),
        ]
        for name, socketpath, args, expected in cases:
            with self.subTest(name):
                env = client(socketpath, LD_PRELOAD=SIMULATOR, TIXOR_SIM_CH0="5")
                if args[0] == "--sim":
                    env.pop("LD_PRELOAD")
                result = tixor(*args, env=env)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, expected, ""))


class Connecting(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        listen = "127.0.0.1:0"
        try:
            with socket.socket(socket.AF_INET6) as probe:
                probe.bind(("::1", 0))
            listen += ",[::1]:0"
        except OSError:
            pass
        cls.service = service(listen=listen)
        cls.port6 = None
        if "," in listen:
            found = [line for line in open(cls.service.log).read().splitlines() if "listening on [::1]:" in line]
            cls.port6 = int(found[0].rsplit(":", 1)[1]) if found else None

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def test_to_a_unix_socket_and_to_tcp(self):
        targets = [self.service.socket, "127.0.0.1:%d" % self.service.port, "localhost:%d" % self.service.port]
        if self.port6:
            targets.append("[::1]:%d" % self.port6)
        for target in targets:
            for args in [["--connect", target, "read", "1"], ["read", "--connect=" + target, "1"]]:
                with self.subTest(args=args):
                    # The default socket names no service: --connect alone finds this one.
                    result = tixor(*args, env=client())
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "1\t871\t4.2529296875\n", ""))

    def test_it_goes_with_the_commands_that_a_service_runs(self):
        for args, message in [(["--connect", self.service.socket, "--sim", "read"], "--sim and --library run it in this process"),
                              (["--connect", self.service.socket, "--library", LIBRARY, "read"], "--sim and --library"),
                              (["--connect", self.service.socket, "serve"], "--connect is for the clients of a service"),
                              (["--connect"], "--connect needs a value")]:
            with self.subTest(args=args):
                result = tixor(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)


class ClientFailures(unittest.TestCase):
    def test_a_target_that_cannot_be_reached_is_status_7_and_never_the_library(self):
        with tempfile.TemporaryDirectory() as folder:
            stale = os.path.join(folder, "stale.sock")
            left = socket.socket(socket.AF_UNIX)
            left.bind(stale)
            left.close()
            port = closedport()
            cases = [
                (os.path.join(folder, "none.sock"), "No such file or directory"),
                (stale, "Connection refused"),
                ("127.0.0.1:%d" % port, "Connection refused"),
            ]
            for target, why in cases:
                with self.subTest(target=target):
                    # With a simulator in the process that would answer: it must not.
                    result = tixor("--connect", target, "read", env=client(LD_PRELOAD=SIMULATOR))
                    self.assertEqual(result.returncode, 7, result.stderr)
                    self.assertEqual(result.stdout, "")
                    self.assertIn("tixor: cannot reach the service at %s: " % target, result.stderr)
                    self.assertIn(why, result.stderr)

    def test_something_else_on_the_socket_is_not_taken_for_a_service(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "other.sock")
            listener = socket.socket(socket.AF_UNIX)
            listener.bind(path)
            listener.listen()

            def answer():
                peer, _ = listener.accept()
                with peer:
                    peer.recv(100)
                    peer.sendall(b"HELLO\n")
            thread = threading.Thread(target=answer)
            thread.start()
            result = tixor("read", env=client(path, LD_PRELOAD=SIMULATOR))
            thread.join(30)
            listener.close()
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertIn("the service at %s is not a tixor service: it answered 'HELLO'" % path, result.stderr)

    def test_a_port_failure_in_the_service_is_status_5_after_the_librarys_report(self):
        # Every worker's 20th access fails, inside its first read.
        failing = service(TIXOR_SIM_FAIL="20:transfer")
        try:
            env = client(failing.socket)
            with tempfile.TemporaryDirectory() as folder:
                keep = os.path.join(folder, "keep.csv")
                with open(keep, "w") as file:
                    file.write("precious\n")
                for args in [["read"], ["watch", "--count", "2"], ["record", "--duration", "1", "-o", keep]]:
                    with self.subTest(args=args):
                        result = tixor(*args, env=env)
                        alone = tixor("--sim", *args, env=environment(TIXOR_SIM_FAIL="5:transfer"))
                        self.assertEqual((result.returncode, alone.returncode), (5, 5), result.stderr)
                        self.assertEqual(result.stdout, "")
                        self.assertRegex(result.stderr, r"Exception EInOutError dans le module liblxtixor\.so dans "
                                                        r"[0-9A-F]+\. Accès au fichier refusé\.( \(the scan stopped\))?\n")
                        said = ("tixor: the interface failed during %s, in the service at %s (the library's report "
                                "is above)\n" % (args[0], failing.socket))
                        self.assertTrue(result.stderr.endswith(said), result.stderr)
                with open(keep) as file:
                    self.assertEqual(file.read(), "precious\n", "a recording without a sample replaces nothing")
                self.assertEqual(os.listdir(folder), ["keep.csv"])
        finally:
            failing.close()

    def test_a_service_without_the_device_is_status_3(self):
        absent = service(TIXOR_SIM_ABSENT="1")
        try:
            result = tixor("read", env=client(absent.socket))
            self.assertEqual(result.returncode, 3, result.stderr)
            self.assertIn("tixor: the service at %s cannot reach the interface: Exception EInOutError" % absent.socket,
                          result.stderr)
            self.assertIn("Fichier introuvable.", result.stderr)
        finally:
            absent.close()

    def test_samples_that_the_service_dropped_fail_the_recording(self):
        # A buffer of 10 readings, 5 sweeps: a recording stopped for 0.3 s leaves it to overflow.
        small = service("--scan-buffer", "10")
        try:
            status, lines, err = afterlines(["record", "--duration", "3", "--interval", "0.01", "-o", "-"], 4, pause,
                                            env=client(small.socket))
            self.assertEqual(status, 1, err)
            self.assertIn("tixor: the scan buffer of the service at %s overflowed: it dropped samples" % small.socket,
                          err)
            rows = [line.split(",") for line in lines[1:]]
            self.assertLess(len(rows), 301)
            self.assertTrue(all(row[1::2] == [str(CH0), str(CH1)] for row in rows), "whole sweeps only")
        finally:
            small.close()

    def test_a_service_that_ends_during_a_command_is_status_7_and_the_recording_is_kept(self):
        ending = service()
        try:
            with tempfile.TemporaryDirectory() as folder:
                svgfile = os.path.join(folder, "run.svg")
                commands = {
                    "watch": [TIXOR, "watch", "--interval", "0.01"],
                    "record": [TIXOR, "record", "--duration", "60", "--interval", "0.01", "-o", "-", "--plot", svgfile],
                }
                processes = {name: subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                                    env=client(ending.socket)) for name, args in commands.items()}
                try:
                    for process in processes.values():
                        for _ in range(3):
                            self.assertTrue(process.stdout.readline())
                    self.assertEqual(ending.stop(), 0)
                    said = {name: process.communicate(timeout=30) for name, process in processes.items()}
                finally:
                    for process in processes.values():
                        if process.poll() is None:
                            process.kill()
                            process.communicate()
                for name, process in processes.items():
                    with self.subTest(command=name):
                        self.assertEqual(process.returncode, 7, said[name][1])
                        self.assertIn("tixor: the service at %s ended " % ending.socket, said[name][1])
                self.assertGreaterEqual(len(ET.parse(svgfile).getroot().findall(".//" + SVG + "polyline")), 2)
        finally:
            ending.close()


if __name__ == "__main__":
    unittest.main()
