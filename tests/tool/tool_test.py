"""The tixor tool as a user runs it: every command under the simulator, its output, its exit
status, the files that record writes, and what it says when the port device is missing.

TIXOR (the tool) and LXTIXOR (the library) come from the environment that ctest sets."""

import csv
import fcntl
import io
import math
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import termios
import time
import unittest
import xml.etree.ElementTree as ET

TIXOR = os.environ["TIXOR"]
LIBRARY = os.environ["LXTIXOR"]
COMMANDS = ["info", "read", "relay", "relays", "restore", "reinit", "watch", "record"]
SVG = "{http://www.w3.org/2000/svg}"


# Every run of the tool takes its lock on a file of this test run, never on /run/lock, and
# looks for a service on a socket of this test run (none unless a test starts one), never on
# the machine's.
LOCKS = tempfile.TemporaryDirectory(prefix="tixor-tool-test-")
LOCK_FILE = os.path.join(LOCKS.name, "tixor.lock")
NO_SERVICE = os.path.join(LOCKS.name, "no-service.sock")


def environment(**settings):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TIXOR_SIM_") and k not in ("LD_PRELOAD", "TIXOR_LOCK_FILE", "TIXOR_SOCKET")}
    env["TIXOR_LOCK_FILE"] = LOCK_FILE
    env["TIXOR_SOCKET"] = NO_SERVICE
    env.update(settings)
    return env


def tixor(*args, env=None, timeout=60, cwd=None):
    return subprocess.run([TIXOR, *args], capture_output=True, text=True, env=env or environment(), timeout=timeout,
                          cwd=cwd)


def afterlines(args, lines, act, env=None):
    """Runs tixor, reads `lines` lines of its standard output, does act(process) (a signal, a
    pause), and lets it end; returns (status, the lines of its output, its standard error)."""
    process = subprocess.Popen([TIXOR, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=env or environment())
    try:
        head = [process.stdout.readline() for _ in range(lines)]
        act(process)
        out, err = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    return process.returncode, "".join(head).splitlines() + out.splitlines(), err


def pause(process, seconds=0.3):
    """Stops the process for a while, as a busy machine might."""
    process.send_signal(signal.SIGSTOP)
    time.sleep(seconds)
    process.send_signal(signal.SIGCONT)


def volts(count):
    return count * 5 / 1024


def counts_of(v):
    return min(max(round(v * 1024 / 5), 0), 1023)


def tracewrites(path):
    """The bytes written to the data register, from a TIXOR_SIM_TRACE file."""
    with open(path) as trace:
        return [int(line.split()[2], 16) for line in trace if line.startswith("W 888 ")]


def runinpty(args, env=None, stop_after=None):
    """Runs tixor with a terminal as its standard streams; returns (status, output, terminal
    settings before, after). With stop_after, sends SIGINT once that much output arrived."""
    pid, master = pty.fork()
    if pid == 0:
        os.execve(TIXOR, [TIXOR, *args], env or environment())
    before = termios.tcgetattr(master)
    output = b""
    signalled = False
    while True:
        ready, _, _ = select.select([master], [], [], 20)
        if not ready:
            os.kill(pid, signal.SIGKILL)
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
        if stop_after is not None and not signalled and output.count(stop_after) >= 2:
            os.kill(pid, signal.SIGINT)
            signalled = True
    after = termios.tcgetattr(master)
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return os.waitstatus_to_exitcode(status), output.decode("utf-8", "replace"), before, after


class Help(unittest.TestCase):
    def test_global_help_lists_every_command_and_the_exit_statuses(self):
        result = tixor("--help")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("Usage: tixor "))
        for command in COMMANDS:
            self.assertRegex(result.stdout, r"\n  %s +\S" % command)
        for status in ["0", "1", "2", "3", "4", "5", "6", "7", "78", "130"]:
            self.assertRegex(result.stdout, r"\n  %s +\S" % status)
        self.assertEqual(result.stderr, "")

    def test_every_command_has_its_help_and_loads_nothing_for_it(self):
        for command in COMMANDS:
            for flag in ["--help", "-h"]:
                # Without --sim and without /dev/port: help must not need the device.
                result = tixor(command, flag)
                self.assertEqual(result.returncode, 0, command)
                self.assertTrue(result.stdout.startswith("Usage: tixor [OPTIONS] %s" % command), result.stdout)
                self.assertEqual(result.stderr, "")

    def test_version(self):
        result = tixor("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^tixor \d+\.\d+\.\d+\n$")


class Usage(unittest.TestCase):
    def test_wrong_command_lines_exit_2_with_a_message_and_nothing_on_stdout(self):
        cases = [
            ([], "Usage: tixor"),
            (["frobnicate"], "unknown command 'frobnicate'"),
            (["--sim", "read", "--bogus"], "unknown option --bogus for read"),
            (["--sim", "read", "2"], "the channel must be a number from 0 to 1"),
            (["--sim", "read", "0", "2"], "the channel must be a number from 0 to 1, not '2'"),
            (["--sim", "read", "-1"], "the channel must be a number from 0 to 1, not '-1'"),
            (["--sim", "read", "--", "-1"], "the channel must be a number from 0 to 1, not '-1'"),
            (["--sim", "relay", "-2", "on"], "the relay must be a number from 0 to 3, not '-2'"),
            (["--sim", "--ch0", "read"], "--ch0 needs a SIGNAL: it took the command 'read' as its value"),
            (["--sim", "read", "--ch1"], "--ch1 needs a value"),
            (["--sim=1", "read"], "--sim takes no value"),
            (["--sim", "read", "-x"], "unknown option -x for read"),
            (["--sim", "read", "--interval", "1"], "unknown option --interval for read"),
            (["--sim", "relay", "4", "on"], "the relay must be a number from 0 to 3"),
            (["--sim", "relay", "1", "maybe"], "takes on, off, 1 or 0, not 'maybe'"),
            (["--sim", "relay", "1", "2"], "takes on, off, 1 or 0, not '2'"),
            (["--sim", "relay", "1"], "pairs of a relay number and a state (on, off, 1 or 0)"),
            (["--sim", "info", "extra"], "info takes no arguments"),
            (["--sim", "watch", "--interval", "0"], "--interval expects a time in seconds above 0, not '0'"),
            (["--sim", "watch", "--count", "x"], "--count expects a whole number"),
            (["--sim", "record", "-o", "x.csv"], "record needs --duration"),
            (["--sim", "record", "--duration", "1"], "record needs -o"),
            (["--sim", "record", "--duration", "-1", "-o", "x.csv"], "--duration expects a time in seconds above 0"),
            (["--sim", "record", "--duration"], "--duration needs a value"),
            (["--ch0", "300", "read"], "they need --sim"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = tixor(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")

    def test_a_malformed_signal_is_the_simulators_exit_78_naming_the_variable(self):
        result = tixor("--sim", "--ch1", "sine:1:2", "read")
        self.assertEqual(result.returncode, 78)
        self.assertIn('TIXOR_SIM_CH1="sine:1:2" is not valid', result.stderr)
        self.assertIn("sine:AMPLITUDE:OFFSET:PERIOD", result.stderr)
        self.assertEqual(result.stdout, "")

    def test_options_may_follow_the_command_and_take_the_joined_form(self):
        result = tixor("read", "--sim", "--ch0=300", "0")
        self.assertEqual((result.returncode, result.stdout), (0, "0\t300\t1.46484375\n"))

    def test_the_getopt_conventions(self):
        with tempfile.TemporaryDirectory() as folder:
            csvfile = os.path.join(folder, "run.csv")
            for args in [["record", "--duration", "0.05", "-o" + csvfile], ["record", "--duration=0.05", "--output=" + csvfile],
                         ["record", "--duration", "0.05", "--output", csvfile], ["record", "-o", csvfile, "--dur=0.05"],
                         ["--", "record", "--duration", "0.05", "-o", csvfile]]:
                with self.subTest(args=args):
                    if args[0] == "--":
                        # Everything after -- is a word: "--duration" is then an operand.
                        result = tixor("--sim", *args)
                        self.assertEqual(result.returncode, 2)
                        self.assertIn("record takes no arguments besides its options", result.stderr)
                        continue
                    result = tixor("--sim", *args)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(len(readlines(csvfile)), 2)
                    os.unlink(csvfile)
        result = tixor("--sim", "--ch0", "300", "read", "--", "0")
        self.assertEqual((result.returncode, result.stdout), (0, "0\t300\t1.46484375\n"), result.stderr)

    def test_no_command_lists_the_commands_on_standard_error(self):
        result = tixor()
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        for command in COMMANDS:
            self.assertRegex(result.stderr, r"\n  %s +\S" % command)


@unittest.skipIf(os.path.exists("/dev/port"), "this machine has a /dev/port")
class Device(unittest.TestCase):
    def test_without_the_device_every_command_explains_and_exits_3(self):
        with tempfile.TemporaryDirectory() as folder:
            csvfile = os.path.join(folder, "run.csv")
            for args in [["info"], ["read"], ["relay", "0", "on"], ["relays"], ["restore"], ["reinit"],
                         ["watch", "--count", "1"], ["record", "--duration", "1", "-o", csvfile]]:
                with self.subTest(args=args):
                    result = tixor(*args)
                    self.assertEqual(result.returncode, 3)
                    self.assertEqual(result.stdout, "")
                    self.assertIn("/dev/port cannot be opened for reading and writing", result.stderr)
                    self.assertIn("(ENOENT)", result.stderr)
                    self.assertIn("tixor --sim COMMAND", result.stderr)
                    self.assertNotIn("EInOutError", result.stderr, "the library must not have been loaded")
            self.assertFalse(os.path.exists(csvfile), "record must not create its file without the device")

    def test_file_permissions_are_named_as_the_cause(self):
        """In a private mount namespace a tmpfs hides the real /dev, a plain file of mode 000
        stands for /dev/port, and tixor runs as nobody: the open fails with EACCES."""
        if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("setpriv") is None:
            self.skipTest("needs root, unshare and setpriv")
        script = ('mount -t tmpfs tmpfs /dev && : > /dev/port && chmod 000 /dev/port && '
                  'exec setpriv --reuid=65534 --regid=65534 --clear-groups "$1" info')
        result = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", TIXOR], capture_output=True, text=True,
                                env=environment(), timeout=60)
        if "tixor:" not in result.stderr:
            self.skipTest("no private mount namespace, or nobody cannot run this build's tixor: " + result.stderr)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn("(EACCES)", result.stderr)
        self.assertIn("file permissions of /dev/port", result.stderr)
        self.assertIn("Or let the service own the interface", result.stderr)
        self.assertEqual(result.stdout, "")


class Info(unittest.TestCase):
    def test_on_a_terminal_the_library_the_texts_and_every_channel_in_utf8(self):
        status, text, _, _ = runinpty(["--sim", "info"])
        self.assertEqual(status, 0, text)
        lines = text.splitlines()
        self.assertEqual(lines[0], "library: " + os.path.realpath(LIBRARY))
        self.assertEqual(lines[1], "title: TIXOR en LPT1:")
        self.assertEqual(lines[2], "detail: so pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005")
        for expected in [r"0  CAN voie 0 +E\. analogique 0", r"1  CAN voie 1 +E\. analogique 1",
                         r"2  RAZ pour impression", r"3  Réinitialisation", r"0  SA fictive",
                         r"0  EB fictive 0 +0", r"1  EB fictive 1 +1", r"0  relais A", r"3  relais D"]:
            self.assertRegex(text, expected)

    def test_redirected_every_item_is_one_tab_separated_line(self):
        result = tixor("--sim", "info")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "library\t" + os.path.realpath(LIBRARY),
            "title\tTIXOR en LPT1:",
            "detail\tso pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005",
            "input\t0\tCAN voie 0\tE. analogique 0", "input\t1\tCAN voie 1\tE. analogique 1",
            "action\t2\tRAZ pour impression", "action\t3\tRéinitialisation",
            "output\t0\tSA fictive\t2",
            "binary\t0\tEB fictive 0\t0", "binary\t1\tEB fictive 1\t1",
            "relay\t0\trelais A", "relay\t1\trelais B", "relay\t2\trelais C", "relay\t3\trelais D"])
        self.assertEqual(result.stderr, "")

    def test_library_option_loads_another_file_and_a_missing_one_exits_4(self):
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, "libother.so")
            shutil.copy(LIBRARY, copy)
            result = tixor("--sim", "--library", copy, "info")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.splitlines()[0], "library\t" + copy)
            missing = os.path.join(folder, "none.so")
            result = tixor("--sim", "--library", missing, "info")
            self.assertEqual(result.returncode, 4)
            self.assertIn("cannot load %s: %s: cannot open shared object file" % (missing, missing), result.stderr)
            # A library without the exports: the simulator itself.
            result = tixor("--sim", "--library", os.path.join(os.path.dirname(LIBRARY), "libtixorsim.so"), "info")
            self.assertEqual(result.returncode, 4)
            self.assertIn("has no function ea", result.stderr)


class Read(unittest.TestCase):
    def test_redirected_output_is_exact_counts_and_volts(self):
        cases = [
            (["--ch0", "300", "--ch1", "871"], [], "0\t300\t1.46484375\n1\t871\t4.2529296875\n"),
            (["--ch0", "300", "--ch1", "871"], ["0", "1"], "0\t300\t1.46484375\n1\t871\t4.2529296875\n"),
            (["--ch0", "300", "--ch1", "871"], ["1", "0", "1"],
             "1\t871\t4.2529296875\n0\t300\t1.46484375\n1\t871\t4.2529296875\n"),
            (["--ch0", "0", "--ch1", "1023"], ["1"], "1\t1023\t4.9951171875\n"),
            (["--ch0", "volts:2.5", "--ch1", "volts:9"], [], "0\t512\t2.5\n1\t1023\t4.9951171875\n"),
        ]
        for options, operands, expected in cases:
            with self.subTest(options=options):
                result = tixor("--sim", *options, "read", *operands)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, expected, ""))

    def test_settings_from_the_environment(self):
        result = tixor("--sim", "read", "0", env=environment(TIXOR_SIM_CH0="512"))
        self.assertEqual(result.stdout, "0\t512\t2.5\n")

    def test_on_a_terminal_names_and_units_are_shown(self):
        status, output, _, _ = runinpty(["--sim", "--ch0", "300", "--ch1", "871", "read"])
        self.assertEqual(status, 0)
        self.assertRegex(output, r"0  CAN voie 0 +300 counts  1\.4648 V")
        self.assertRegex(output, r"1  CAN voie 1 +871 counts  4\.2529 V")


class Relays(unittest.TestCase):
    def test_switches_in_order_reads_back_and_drives_the_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "trace")
            env = environment(TIXOR_SIM_DATA="0x4C", TIXOR_SIM_TRACE=trace)
            result = tixor("--sim", "relay", "2", "on", "0", "1", "3", "0", env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout, "2\ton\n0\ton\n3\toff\n")
            # The start-up writes 0xBC (D0-D3 kept); then each switch drives all four relays.
            self.assertEqual(tracewrites(trace), [0xBC, 0xB4, 0xB5, 0xB5])

    def test_relays_lists_the_states_a_fresh_library_reports(self):
        result = tixor("--sim", "relays")
        self.assertEqual((result.returncode, result.stdout), (0, "0\toff\n1\toff\n2\toff\n3\toff\n"))
        status, output, _, _ = runinpty(["--sim", "relays"])
        self.assertEqual(status, 0)
        self.assertRegex(output, r"0  relais A  off")
        self.assertRegex(output, r"3  relais D  off")


class Actions(unittest.TestCase):
    def run_with_trace(self, command):
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "trace")
            result = tixor("--sim", command, env=environment(TIXOR_SIM_DATA="0x4C", TIXOR_SIM_TRACE=trace))
            with open(trace) as lines:
                return result, [line.strip() for line in lines]

    def test_restore_puts_back_the_data_register_found_at_load(self):
        result, trace = self.run_with_trace("restore")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(trace, ["R 888 0x4C", "W 888 0xBC", "W 888 0x4C"])

    def test_reinit_initialises_the_interface_again(self):
        result, trace = self.run_with_trace("reinit")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(trace, ["R 888 0x4C", "W 888 0xBC", "R 888 0xBC", "W 888 0xBC"])

    def test_on_a_terminal_the_action_is_confirmed_by_its_name(self):
        for command, name in [("restore", "RAZ pour impression"), ("reinit", "Réinitialisation")]:
            status, output, _, _ = runinpty(["--sim", command])
            self.assertEqual(status, 0)
            self.assertIn(name + ": done", output)


class Watch(unittest.TestCase):
    def test_redirected_it_prints_one_data_line_per_refresh(self):
        result = tixor("--sim", "--ch0", "300", "--ch1", "volts:2.5", "watch", "--count", "3", "--interval", "0.02")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 3)
        times = []
        for line in lines:
            fields = line.split("\t")
            self.assertEqual(fields[1:], ["300", "1.46484375", "512", "2.5"])
            times.append(float(fields[0]))
        self.assertEqual(times[0], 0.0)
        self.assertGreaterEqual(times[2] - times[0], 0.04)

    def test_ctrl_c_ends_it_normally(self):
        process = subprocess.Popen([TIXOR, "--sim", "watch", "--interval", "0.02"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=environment())
        process.stdout.readline()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 0, err)

    def test_on_a_terminal_it_draws_in_place_and_gives_the_terminal_back(self):
        for stop in [None, b"CAN voie 1"]:
            args = ["--sim", "--ch0", "512", "--ch1", "1023", "watch", "--interval", "0.02"]
            if stop is None:
                args += ["--count", "2"]
            status, output, before, after = runinpty(args, stop_after=stop, env=environment(LC_ALL="C.UTF-8"))
            self.assertEqual(status, 0, output)
            self.assertTrue(output.startswith("\x1b[?1049h\x1b[?25l"), repr(output[:40]))
            self.assertTrue(output.endswith("\x1b[?25h\x1b[?1049l"), repr(output[-40:]))
            self.assertEqual(before, after, "terminal settings restored")
            self.assertRegex(output, r"CAN voie 0 +512  2\.5000 V  (\u2588+)(\u2591+)")
            self.assertRegex(output, r"CAN voie 1 +1023  4\.9951 V  \u2588+\x1b\[K")


    def test_bars_are_ascii_where_the_terminal_may_not_show_utf8(self):
        cases = [({"LC_ALL": "C.UTF-8", "TERM": "xterm"}, "\u2588", "\u2591"),
                 ({"LC_ALL": "C.UTF-8", "TERM": "dumb"}, "#", "-"),
                 ({"LC_ALL": "C", "TERM": "xterm"}, "#", "-"),
                 ({"LC_ALL": "", "LC_CTYPE": "", "LANG": "", "TERM": "xterm"}, "#", "-"),
                 ({"LC_ALL": "", "LC_CTYPE": "", "LANG": "fr_FR.ISO-8859-1", "TERM": "xterm"}, "#", "-"),
                 ({"LC_ALL": "", "LANG": "fr_FR.utf8", "TERM": "xterm"}, "\u2588", "\u2591")]
        for settings, full, empty in cases:
            with self.subTest(settings=settings):
                args = ["--sim", "--ch0", "512", "--ch1", "0", "watch", "--count", "1"]
                status, output, _, _ = runinpty(args, env=environment(**settings))
                self.assertEqual(status, 0, output)
                self.assertRegex(output, r"CAN voie 0 +512  2\.5000 V  (%s+)(%s+)\x1b\[K" % (re.escape(full), re.escape(empty)))
                self.assertRegex(output, r"CAN voie 1 +0  0\.0000 V  (%s+)\x1b\[K" % re.escape(empty))
                if full == "#":
                    self.assertNotIn("\u2588", output)


class Record(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.csv = os.path.join(self.folder.name, "run.csv")
        self.svg = os.path.join(self.folder.name, "run.svg")

    def tearDown(self):
        self.folder.cleanup()

    def rows(self):
        with open(self.csv, newline="") as file:
            reader = csv.reader(file)
            self.assertEqual(next(reader), ["seconds", "count0", "volts0", "count1", "volts1"])
            return [(float(t), int(c0), float(v0), int(c1), float(v1)) for t, c0, v0, c1, v1 in reader]

    def assert_planned(self, rows, stderr, interval, planned):
        """Every planned sample, each at or after its time (k x interval: never early; a late
        one is taken at once, so a busy machine loses none), the first at 0. Only a pause
        across the planned end may give up the last ones, and the tool then says so."""
        times = [row[0] for row in rows]
        self.assertEqual(times[0], 0.0)
        self.assertEqual(times, sorted(times))
        for k, t in enumerate(times):
            self.assertGreaterEqual(t, k * interval - 1e-6, "sample %d was taken before its time" % k)
        if len(rows) < planned:
            self.assertIn("could not keep up", stderr)
        else:
            self.assertEqual(len(rows), planned)
            self.assertIn("recorded %d samples to " % planned, stderr)

    def test_constant_inputs_give_exact_rows_at_the_interval(self):
        result = tixor("--sim", "--ch0", "300", "--ch1", "871", "record", "--duration", "0.5", "--interval", "0.1",
                       "-o", self.csv)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertNotIn("recording [", result.stderr, "no progress bar when stderr is not a terminal")
        rows = self.rows()
        self.assert_planned(rows, result.stderr, 0.1, 6)
        for t, c0, v0, c1, v1 in rows:
            self.assertEqual((c0, v0, c1, v1), (300, 1.46484375, 871, 4.2529296875))

    def test_a_known_signal_is_recorded_sample_by_sample(self):
        # On the simulated clock that moves 1 us per port access, each conversion's time is
        # its place in the run, whatever the load of the machine: the start-up takes 2
        # accesses, each sample 86 (43 per input), and a read converts a few accesses in.
        env = environment(TIXOR_SIM_TIME="0")
        result = tixor("--sim", "--ch0", "sine:2:2.5:0.002", "--ch1", "square:1:4:0.001", "record", "--duration", "1",
                       "--interval", "0.02", "-o", self.csv, "--plot", self.svg, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = self.rows()
        self.assert_planned(rows, result.stderr, 0.02, 51)
        for t, c0, v0, c1, v1 in rows:
            self.assertEqual(v0, volts(c0))
            self.assertEqual(v1, volts(c1))
            self.assertIn(c1, (counts_of(1), counts_of(4)))
        def signals(into):
            at = [(2 + 86 * k + into) * 1e-6 for k in range(len(rows))]
            return ([counts_of(2.5 + 2 * math.sin(2 * math.pi * s / 0.002)) for s in at],
                    [counts_of(1 if (s + 43e-6) % 0.001 < 0.0005 else 4) for s in at])
        def misses(into):
            sine, square = signals(into)
            return sum(abs(row[1] - c0) > 1 or row[3] != c1 for row, c0, c1 in zip(rows, sine, square))
        self.assertEqual(min(misses(into) for into in range(43)), 0, "each count is its signal's at its conversion")
        self.assertGreater(max(r[1] for r in rows) - min(r[1] for r in rows), 700, "the sine swings")
        self.check_plot(rows)

    def test_a_pause_of_the_machine_loses_no_sample(self):
        status, lines, err = afterlines(["--sim", "--ch0", "5", "record", "--duration", "3", "--interval", "0.02",
                                         "-o", "-"], 6, pause)
        self.assertEqual(status, 0, err)
        rows = [(float(line.split(",")[0]),) for line in lines[1:]]
        self.assert_planned(rows, err, 0.02, 151)
        self.assertNotIn("could not keep up", err)
        gaps = [b[0] - a[0] for a, b in zip(rows, rows[1:])]
        self.assertGreaterEqual(max(gaps), 0.3, "the pause shows in the times")

    def check_plot(self, rows):
        root = ET.parse(self.svg).getroot()
        self.assertEqual(root.tag, SVG + "svg")
        texts = [element.text for element in root.iter(SVG + "text")]
        for expected in ["time (s)", "voltage (V)", "0: CAN voie 0", "1: CAN voie 1", "0.0", "2.5", "5.0", "0.0"]:
            self.assertIn(expected, texts)
        self.assertIn("TIXOR en LPT1: both inputs", texts)
        lines = root.findall(".//" + SVG + "polyline")
        self.assertEqual(len(lines), 2)
        for channel, line in enumerate(lines):
            points = [tuple(map(float, p.split(","))) for p in line.get("points").split()]
            self.assertEqual(len(points), len(rows))
            xs = [x for x, _ in points]
            self.assertEqual(xs, sorted(xs))
            # Higher volts are drawn higher up, equal counts at equal heights.
            by_count = {}
            for (x, y), row in zip(points, rows):
                by_count.setdefault(row[1 + 2 * channel], set()).add(y)
            self.assertTrue(all(len(ys) == 1 for ys in by_count.values()))
            heights = sorted((count, ys.pop()) for count, ys in by_count.items())
            self.assertEqual([y for _, y in heights], sorted((y for _, y in heights), reverse=True))

    def test_ctrl_c_keeps_what_was_recorded_and_exits_130(self):
        process = subprocess.Popen([TIXOR, "--sim", "--ch0", "100", "record", "--duration", "60", "--interval", "0.02",
                                    "-o", self.csv, "--plot", self.svg], stderr=subprocess.PIPE, text=True,
                                   env=environment())
        # The rows go to a file beside run.csv until the end.
        def rows():
            beside = [n for n in os.listdir(self.folder.name) if n.startswith(".run.csv.")]
            return beside and len(readlines(os.path.join(self.folder.name, beside[0]))) >= 4
        waitfor(rows, 20)
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 130, err)
        self.assertIn("stopped before the end", err)
        rows = self.rows()
        self.assertGreaterEqual(len(rows), 3)
        self.assertTrue(all(r[1] == 100 for r in rows))
        self.assertEqual(len(ET.parse(self.svg).getroot().findall(".//" + SVG + "polyline")), 2)

    def test_to_standard_output_and_with_a_progress_bar_on_a_terminal(self):
        result = tixor("--sim", "--ch1", "7", "record", "--duration", "0.1", "--interval", "0.05", "-o", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = list(csv.reader(io.StringIO(result.stdout)))
        self.assertEqual(rows[0], ["seconds", "count0", "volts0", "count1", "volts1"])
        self.assert_planned([(float(r[0]), *r[1:]) for r in rows[1:]], result.stderr, 0.05, 3)
        self.assertTrue(all(r[3] == "7" for r in rows[1:]))
        status, output, _, _ = runinpty(["--sim", "record", "--duration", "0.2", "--interval", "0.05", "-o", self.csv])
        self.assertEqual(status, 0, output)
        self.assertRegex(output, r"\rrecording \[#+\] 100%")

    def test_a_file_that_cannot_be_written_exits_1(self):
        missing = os.path.join(self.folder.name, "no", "run.csv")
        for args in [["-o", missing], ["-o", self.csv, "--plot", missing]]:
            result = tixor("--sim", "record", "--duration", "0.1", *args)
            self.assertEqual(result.returncode, 1)
            self.assertIn("cannot write %s: No such file or directory" % missing, result.stderr)


def readlines(path):
    with open(path) as file:
        return file.read().splitlines()


def waitfor(condition, seconds=30):
    """Polls until condition() holds or the time is up; returns its last answer."""
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.02)
    return condition()


def plotted(path):
    """The x coordinates of each polyline of an SVG plot (empty lists when there are none)."""
    root = ET.parse(path).getroot()
    return [[float(p.split(",")[0]) for p in line.get("points").split()]
            for line in root.findall(".//" + SVG + "polyline")]


class RecordSafety(unittest.TestCase):
    """record loses nothing: outputs checked before anything is replaced, files replaced whole
    at the end, the plot finished on every ending the process survives, any length of run."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = lambda name: os.path.join(self.folder.name, name)
        for name in ["keep.csv", "keep.svg"]:
            with open(self.path(name), "w") as file:
                file.write("precious\n")

    def tearDown(self):
        self.folder.cleanup()

    def content(self, name):
        with open(self.path(name)) as file:
            return file.read()

    def leftovers(self):
        return sorted(n for n in os.listdir(self.folder.name) if n.startswith("."))

    def test_an_output_that_cannot_be_written_replaces_nothing(self):
        cases = [
            (["-o", "keep.csv", "--plot", "/nonexistent/p.svg"], "/nonexistent/p.svg"),
            (["-o", "/nonexistent/r.csv", "--plot", "keep.svg"], "/nonexistent/r.csv"),
            (["-o", "keep.csv", "--plot", "none/p.svg"], "none/p.svg"),
        ]
        for args, bad in cases:
            with self.subTest(args=args):
                result = tixor("--sim", "record", "--duration", "0.1", *args, cwd=self.folder.name)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("cannot write %s: No such file or directory" % bad, result.stderr)
                self.assertEqual((self.content("keep.csv"), self.content("keep.svg")), ("precious\n", "precious\n"))
                self.assertEqual(self.leftovers(), [])

    def test_the_samples_and_the_plot_need_an_output_each(self):
        os.symlink("keep.csv", self.path("link.csv"))
        for csvname, plotname in [("keep.csv", "keep.csv"), ("keep.csv", "./keep.csv"), ("keep.csv", "link.csv"),
                                  ("new.csv", "../%s/new.csv" % os.path.basename(self.folder.name)), ("-", "-")]:
            with self.subTest(csv=csvname, plot=plotname):
                result = tixor("--sim", "record", "--duration", "0.1", "-o", csvname, "--plot", plotname,
                               cwd=self.folder.name)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("-o and --plot name the same", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.content("keep.csv"), "precious\n")
                self.assertFalse(os.path.exists(self.path("new.csv")))

    def test_the_plot_to_standard_output(self):
        result = tixor("--sim", "--ch0", "512", "record", "--duration", "0.1", "--interval", "0.05", "-o", "run.csv",
                       "--plot", "-", cwd=self.folder.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(ET.fromstring(result.stdout).tag, SVG + "svg")
        self.assertEqual(len(readlines(self.path("run.csv"))), 4)
        self.assertFalse(os.path.exists(self.path("-")))

    def test_a_file_is_replaced_only_when_the_recording_is_complete(self):
        process = subprocess.Popen([TIXOR, "--sim", "record", "--duration", "60", "--interval", "0.01", "-o",
                                    "keep.csv", "--plot", "keep.svg"], cwd=self.folder.name, stderr=subprocess.PIPE,
                                   text=True, env=environment())
        try:
            def growing():
                temporary = [n for n in self.leftovers() if n.startswith(".keep.csv.")]
                return temporary and os.path.getsize(self.path(temporary[0])) > 200
            self.assertTrue(waitfor(growing), self.leftovers())
            self.assertEqual((self.content("keep.csv"), self.content("keep.svg")), ("precious\n", "precious\n"))
            self.assertEqual(len(self.leftovers()), 2, "the CSV and the plot each beside their target")
        finally:
            process.send_signal(signal.SIGINT)
            _, err = process.communicate(timeout=20)
        self.assertEqual(process.returncode, 130, err)
        self.assertTrue(self.content("keep.csv").startswith("seconds,count0,"))
        self.assertEqual(ET.parse(self.path("keep.svg")).getroot().tag, SVG + "svg")
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(os.stat(self.path("keep.csv")).st_mode & 0o777, 0o644, "the mode of the file replaced")

    def records_until(self, stop, *extra, csvname="run.csv"):
        """Starts a long recording with a plot, lets it take a few samples, ends it with
        stop(process); returns (status, stderr, CSV rows, x coordinates of the plot's lines)."""
        args = [TIXOR, "--sim", "--ch0", "200", "--ch1", "800", "record", "--duration", "900", "--interval", "0.01",
                "-o", csvname, "--plot", "run.svg", *extra]
        process = subprocess.Popen(args, cwd=self.folder.name, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=environment())
        try:
            stop(process)
            out, err = process.communicate(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        rows = out.decode().splitlines() if csvname == "-" else readlines(self.path(csvname))
        return process.returncode, err.decode(), rows, plotted(self.path("run.svg"))

    def assert_plot_of(self, rows, lines):
        """The plot has both lines, one point per sample, spread over the width: after an early
        end the time axis is what was recorded, not the 900 s planned."""
        samples = len([r for r in rows if r and r[0].isdigit()])
        self.assertGreaterEqual(samples, 3)
        self.assertEqual([len(xs) for xs in lines], [samples, samples])
        for xs in lines:
            self.assertEqual(xs[0], 80.0)
            self.assertGreater(xs[-1], 700, "the last sample at the right of the plot, not at 4%")

    def wait_for_rows(self, process, name="run.csv", rows=4):
        def enough():
            temporary = [n for n in self.leftovers() if n.startswith("." + name)]
            return temporary and len(readlines(self.path(temporary[0]))) >= rows
        self.assertTrue(waitfor(lambda: enough() or process.poll() is not None))

    def test_every_early_end_keeps_the_samples_and_finishes_the_plot(self):
        def signalled(number):
            def stop(process):
                time.sleep(0.2)
                self.wait_for_rows(process)
                process.send_signal(number)
            return stop
        for name, number in [("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)]:
            with self.subTest(signal=name):
                status, err, rows, lines = self.records_until(signalled(number))
                self.assertEqual(status, 130, err)
                self.assertIn("stopped before the end", err)
                self.assertEqual(rows[0], "seconds,count0,volts0,count1,volts1")
                self.assertTrue(all(r.split(",")[1::2] == ["200", "800"] for r in rows[1:]))
                self.assert_plot_of(rows, lines)
                self.assertEqual(self.leftovers(), [])

    def test_a_reader_that_goes_away_keeps_the_plot(self):
        def closeafterrows(process):
            for _ in range(5):
                process.stdout.readline()
            process.stdout.close()
        status, err, _, lines = self.records_until(closeafterrows, csvname="-")
        self.assertEqual(status, 1, err)
        self.assertIn("writing standard output failed: Broken pipe", err)
        self.assertEqual(len(lines), 2)
        self.assertGreaterEqual(len(lines[0]), 5)
        self.assertGreater(lines[0][-1], 700)

    def test_a_device_failure_in_the_middle_keeps_what_was_recorded(self):
        # The start-up takes 2 accesses of the port, each sample 86: the 6th sample fails.
        fail = environment(TIXOR_SIM_FAIL="%d:transfer:5" % (2 + 5 * 86 + 20))
        result = tixor("--sim", "--ch0", "200", "--ch1", "800", "record", "--duration", "900", "--interval", "0.01",
                       "-o", "keep.csv", "--plot", "keep.svg", env=fail, cwd=self.folder.name)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Exception EInOutError", result.stderr)
        rows = self.content("keep.csv").splitlines()
        self.assertEqual(len(rows), 6, "the header and the five samples taken")
        self.assert_plot_of(rows, plotted(self.path("keep.svg")))
        self.assertEqual(self.leftovers(), [])

    def test_a_recording_without_a_sample_is_a_failure_and_replaces_nothing(self):
        fail = environment(TIXOR_SIM_FAIL="5:transfer:5")  # inside the first sample
        result = tixor("--sim", "record", "--duration", "1", "-o", "keep.csv", "--plot", "keep.svg", env=fail,
                       cwd=self.folder.name)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual((self.content("keep.csv"), self.content("keep.svg")), ("precious\n", "precious\n"))
        self.assertEqual(self.leftovers(), [])

    def test_plans_beyond_32_bits_record(self):
        for duration, interval in [("86400", "0.00001"), ("1000000", "0.0001")]:
            with self.subTest(duration=duration, interval=interval):
                def stop(process):
                    self.wait_for_rows(process, rows=20)
                    process.send_signal(signal.SIGINT)
                args = [TIXOR, "--sim", "record", "--duration", duration, "--interval", interval, "-o", "run.csv"]
                process = subprocess.Popen(args, cwd=self.folder.name, stderr=subprocess.PIPE, text=True,
                                           env=environment())
                stop(process)
                _, err = process.communicate(timeout=30)
                self.assertEqual(process.returncode, 130, err)
                planned = int(float(duration) / float(interval)) + 1
                self.assertRegex(err, r"stopped before the end: \d+ of %d planned samples taken" % planned)
                self.assertGreaterEqual(len(readlines(self.path("run.csv"))), 20)

    def test_a_run_that_cannot_keep_up_says_so_and_ends_at_the_planned_time(self):
        result = tixor("--sim", "record", "--duration", "1", "--interval", "0.0001", "-o", "run.csv",
                       cwd=self.folder.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(re.findall("could not keep up", result.stderr)), 1, result.stderr)
        rate = int(re.search(r"could not keep up with the interval of 0\.0001 s: it reached (\d+) samples/s",
                             result.stderr).group(1))
        times = [float(line.split(",")[0]) for line in readlines(self.path("run.csv"))[1:]]
        self.assertEqual(times, sorted(times))
        # Sampling as fast as it can up to the end of the plan (a loaded machine may add one
        # slow sample at the end), instead of taking every planned sample late.
        self.assertLess(times[-1], 1.5)
        self.assertLess(len(times), 10001)
        self.assertAlmostEqual(rate, len(times) / times[-1], delta=rate * 0.05)


class Failures(unittest.TestCase):
    """Failures that show and statuses that say which: the library's end of the process on a
    failing device becomes the tool's own status, after the library's report; output that
    cannot be written fails the command."""

    INTERFACE = [["read"], ["read", "1"], ["relay", "0", "on"], ["restore"], ["reinit"],
                 ["watch", "--count", "3", "--interval", "0.01"], ["record", "--duration", "1", "-o", "-"]]

    def test_a_device_failure_during_a_command_is_status_5_after_the_librarys_report(self):
        # Ready: the first access after the start-up fails (exception report, the library's
        # exit 1). Failed start-up: no device at all (run-time error 2, the library's exit 2).
        for failure, report in [({"TIXOR_SIM_FAIL": "3:transfer:5"}, "Accès au fichier refusé.\n"),
                                ({"TIXOR_SIM_ABSENT": "1"}, "Runtime error   2 at ")]:
            for args in self.INTERFACE:
                with self.subTest(failure=failure, args=args):
                    result = tixor("--sim", *args, env=environment(**failure))
                    self.assertEqual(result.returncode, 5, result.stderr)
                    self.assertIn(report, result.stderr)
                    said = "tixor: the interface failed during %s (the library's report is above)\n" % args[0]
                    self.assertTrue(result.stderr.endswith(said), result.stderr)
                    self.assertLess(result.stderr.index("Exception EInOutError"), result.stderr.index(said))

    def test_output_that_cannot_be_written_fails_the_command(self):
        cases = [["info"], ["read"], ["relay", "1", "on"], ["relays"], ["watch", "--count", "2", "--interval", "0.01"],
                 ["record", "--duration", "0.05", "-o", "-"], ["--help"], ["read", "--help"], ["--version"]]
        full = lambda: open("/dev/full", "w")
        for name, setup in [("/dev/full", dict(stdout_factory=full)), ("closed", dict(close=True))]:
            for args in cases:
                with self.subTest(stdout=name, args=args):
                    stdout = setup["stdout_factory"]() if "stdout_factory" in setup else subprocess.DEVNULL
                    try:
                        result = subprocess.run([TIXOR, "--sim", *args], stdout=stdout, stderr=subprocess.PIPE,
                                                text=True, env=environment(), timeout=60,
                                                preexec_fn=(lambda: os.close(1)) if setup.get("close") else None)
                    finally:
                        if stdout is not subprocess.DEVNULL:
                            stdout.close()
                    self.assertEqual(result.returncode, 1, result.stderr)
                    error = "No space left on device" if name == "/dev/full" else "Bad file descriptor"
                    self.assertIn("writing standard output failed: " + error, result.stderr)

    def test_a_command_without_output_does_not_need_it(self):
        result = subprocess.run([TIXOR, "--sim", "restore"], stderr=subprocess.PIPE, text=True, env=environment(),
                                timeout=60, preexec_fn=lambda: os.close(1))
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_the_report_of_a_failure_during_watch_stays_on_the_normal_screen(self):
        # The third refresh fails: its report must come after the display gave the screen back.
        env = environment(TIXOR_SIM_FAIL="%d:transfer:5" % (2 + 2 * 86 + 10))
        status, output, before, after = runinpty(["--sim", "watch", "--interval", "0.01"], env=env)
        self.assertEqual(status, 5, output)
        left = output.rindex("\x1b[?1049l")
        self.assertGreater(output.index("Exception EInOutError"), left, repr(output[-300:]))
        self.assertIn("Accès au fichier refusé.", output[left:])
        self.assertIn("the interface failed during watch", output[left:])
        self.assertEqual(before, after, "terminal settings restored")


class Lock(unittest.TestCase):
    """One user of the interface at a time: every command that drives it holds an exclusive
    flock on the lock file for its whole run, and a second one says who holds it."""

    COMMANDS = [["info"], ["read"], ["relay", "0", "on"], ["relays"], ["restore"], ["reinit"],
                ["watch", "--count", "1"], ["record", "--duration", "0.1", "-o", "-"]]

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.lockfile = os.path.join(self.folder.name, "interface.lock")
        # A simulated interface that processes share is one that needs the lock.
        self.env = environment(TIXOR_LOCK_FILE=self.lockfile,
                               TIXOR_SIM_SHARED=os.path.join(self.folder.name, "interface"))
        self.holders = []

    def tearDown(self):
        for process in self.holders:
            if process.poll() is None:
                process.kill()
            process.communicate()
        self.folder.cleanup()

    def hold(self):
        """A tixor watch that holds the interface, once it has taken its first reading."""
        process = subprocess.Popen([TIXOR, "--sim", "watch", "--interval", "0.05"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=self.env)
        self.holders.append(process)
        self.assertTrue(process.stdout.readline(), process.stderr.read() if process.poll() is not None else "")
        return process

    def stop(self, process):
        process.send_signal(signal.SIGINT)
        process.communicate(timeout=20)
        self.assertEqual(process.returncode, 0)

    def run_tixor(self, *args):
        return tixor("--sim", *args, env=self.env)

    def test_a_second_command_says_who_holds_the_interface_and_exits_6(self):
        holder = self.hold()
        with open(self.lockfile) as file:
            self.assertEqual(file.read(), "%d tixor watch\n" % holder.pid)
        for args in self.COMMANDS:
            with self.subTest(args=args):
                result = self.run_tixor(*args)
                self.assertEqual(result.returncode, 6, result.stderr)
                self.assertIn("the interface is in use by tixor watch (pid %d)" % holder.pid, result.stderr)
                self.assertIn("--wait", result.stderr)
                self.assertEqual(result.stdout, "")
        self.stop(holder)
        with open(self.lockfile) as file:
            self.assertEqual(file.read(), "", "the holder empties the file when it lets go")
        result = self.run_tixor("relay", "0", "on")
        self.assertEqual((result.returncode, result.stdout), (0, "0\ton\n"), result.stderr)

    def test_wait_gives_up_after_its_time_or_waits_as_long_as_it_takes(self):
        holder = self.hold()
        for args in [["--wait", "0.2", "read"], ["--wait=0.2", "read"], ["read", "--wait=0.2"]]:
            with self.subTest(args=args):
                result = self.run_tixor(*args)
                self.assertEqual(result.returncode, 6, result.stderr)
                self.assertIn("still in use by tixor watch (pid %d) after 0.2 s" % holder.pid, result.stderr)
        for args in [["--wait", "x", "read"], ["--wait=-1", "read"]]:
            with self.subTest(args=args):
                self.assertEqual(self.run_tixor(*args).returncode, 2)
        waiting = subprocess.Popen([TIXOR, "--sim", "--wait", "relay", "0", "on"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=self.env)
        self.holders.append(waiting)
        time.sleep(0.3)
        self.assertIsNone(waiting.poll(), "it waits while the interface is held")
        self.stop(holder)
        out, err = waiting.communicate(timeout=30)
        self.assertEqual((waiting.returncode, out), (0, "0\ton\n"), err)

    def latch(self):
        """The data latch of the shared interface, as the next process's start-up reads it."""
        with tempfile.TemporaryDirectory() as folder:
            trace = os.path.join(folder, "trace")
            result = tixor("--sim", "relays", env=dict(self.env, TIXOR_SIM_TRACE=trace))
            self.assertEqual(result.returncode, 0, result.stderr)
            first = readlines(trace)[0].split()
        self.assertEqual(first[:2], ["R", "888"])
        return int(first[2], 16)

    def test_a_switch_is_never_undone_by_a_watch_running_meanwhile(self):
        """On one interface shared by processes: a relay that a second command switches while a
        watch reads would be undone by the watch's next read, which drives every line; with the
        lock the switch waits for the watch to end, and stays."""
        holder = self.hold()
        self.assertEqual(self.run_tixor("relay", "0", "on").returncode, 6)
        self.stop(holder)
        self.assertEqual(self.latch() & 0x0F, 0, "the refused switch did not happen")
        holder = self.hold()
        waiting = subprocess.Popen([TIXOR, "--sim", "--wait", "relay", "0", "on"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=self.env)
        self.holders.append(waiting)
        time.sleep(0.3)
        self.assertEqual(holder.stdout.readline().count("\t"), 4, "the watch goes on reading")
        self.stop(holder)
        out, err = waiting.communicate(timeout=30)
        self.assertEqual((waiting.returncode, out), (0, "0\ton\n"), err)
        self.assertEqual(self.latch() & 0x0F, 0x01, "relay 0's line (D0) is still high for the next process")

    def test_other_host_programs_take_the_same_lock(self):
        for written, named in [("", "another program (it does not say which)"), ("99 myhost\n", "myhost (pid 99)"),
                               ("\x1b[2Jrogue\n", "[2Jrogue")]:
            with self.subTest(written=written):
                with open(self.lockfile, "w") as file:
                    file.write(written)
                    file.flush()
                    fcntl.flock(file, fcntl.LOCK_EX)
                    result = self.run_tixor("read")
                    self.assertEqual(result.returncode, 6, result.stderr)
                    self.assertIn("in use by " + named, result.stderr)
                    self.assertNotIn("\x1b", result.stderr)
                result = self.run_tixor("read")
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_simulator_of_the_process_own_takes_no_lock(self):
        with open(self.lockfile, "w") as file:
            fcntl.flock(file, fcntl.LOCK_EX)
            env = dict(self.env)
            del env["TIXOR_SIM_SHARED"]
            result = tixor("--sim", "--ch0", "300", "read", "0", env=env)
            self.assertEqual((result.returncode, result.stdout), (0, "0\t300\t1.46484375\n"), result.stderr)

    def test_a_lock_file_that_cannot_serve_is_refused(self):
        os.mkdir(os.path.join(self.folder.name, "folder"))
        os.mkfifo(os.path.join(self.folder.name, "fifo"))
        os.symlink("interface.lock", os.path.join(self.folder.name, "link"))
        for name, message in [("none/tixor.lock", "cannot open the lock file %s: No such file or directory"),
                              ("folder", "the lock file %s is not a plain file"),
                              ("fifo", "the lock file %s is not a plain file"),
                              ("link", "the lock file %s is a symbolic link, which is not followed")]:
            with self.subTest(name=name):
                path = os.path.join(self.folder.name, name)
                env = dict(self.env, TIXOR_LOCK_FILE=path)
                result = tixor("--sim", "read", env=env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message % path, result.stderr)
                self.assertIn("TIXOR_LOCK_FILE", result.stderr)
                self.assertEqual(result.stdout, "")
        self.assertFalse(os.path.exists(self.lockfile), "nothing created through the link")

    def test_the_real_device_is_locked_too(self):
        """In a private mount namespace a plain file stands for /dev/port (root only): a tixor
        read while another program holds the lock file is refused before it loads the library."""
        if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("flock") is None:
            self.skipTest("needs root, unshare and flock")
        script = ("mount -t tmpfs tmpfs /dev && printf '%1024s' '' > /dev/port && "
                  'flock "$TIXOR_LOCK_FILE" "$1" read; echo "status $?"; "$1" relay 1 on; echo "status $?"')
        env = dict(self.env)
        del env["TIXOR_SIM_SHARED"]
        result = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", TIXOR], capture_output=True, text=True,
                                env=env, timeout=60)
        if "status" not in result.stdout:
            self.skipTest("no private mount namespace: " + result.stderr)
        self.assertIn("status 6", result.stdout.splitlines()[0])
        self.assertIn("the interface is in use by another program", result.stderr)
        self.assertEqual(result.stdout.splitlines()[1:], ["1\ton", "status 0"], result.stderr)


def pipefull(fd):
    """The bytes waiting in a pipe."""
    import array
    count = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return count[0]


class Signals(unittest.TestCase):
    """Ctrl-C and SIGTERM never end the tool inside a converter read: a read cut short would
    leave the converters selected in mid-frame, and the next process's first read wrong."""

    LINE = len("W 888 0xBC\n")

    def interrupt_a_read(self, args, number, folder):
        """Runs tixor with its trace going into a pipe that fills up in the middle of the first
        converter read, so that the tool waits there; sends it the signal, drains the pipe, and
        returns (status, the port transfers traced). The interface is shared (in folder), so
        that the next process finds the converters as this one left them."""
        shared = os.path.join(folder, "interface")
        fifo = os.path.join(folder, "trace")
        os.mkfifo(fifo)
        fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        try:
            size = fcntl.fcntl(fd, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
            room = self.LINE * (2 + 20)  # the start-up's 2 transfers and 20 of the read
            os.write(fd, b"x" * (size - room))
            process = subprocess.Popen([TIXOR, "--sim", *args], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE,
                                       env=environment(TIXOR_SIM_TRACE=fifo, TIXOR_SIM_SHARED=shared,
                                                       TIXOR_SIM_CH0="300", TIXOR_SIM_CH1="871"))
            try:
                self.assertTrue(waitfor(lambda: pipefull(fd) == size or process.poll() is not None))
                if process.poll() is not None:
                    self.fail("tixor ended before its read: " + process.stderr.read().decode())
                process.send_signal(number)
                data = b""
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    try:
                        data += os.read(fd, 65536)
                    except BlockingIOError:
                        if process.poll() is not None:
                            break
                        time.sleep(0.005)
                process.wait(timeout=10)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
                process.stderr.close()
        finally:
            os.close(fd)
        lines = data[size - room:].decode().splitlines()
        return process.returncode, lines

    def test_a_signal_inside_a_read_lets_the_read_finish(self):
        cases = [(["read"], -signal.SIGINT, -signal.SIGTERM),
                 (["watch", "--interval", "0.01"], 0, 0),
                 (["record", "--duration", "60", "--interval", "0.01", "-o", "-"], 130, 130)]
        for args, oninterrupt, onterminate in cases:
            for number, status in [(signal.SIGINT, oninterrupt), (signal.SIGTERM, onterminate)]:
                with self.subTest(args=args, signal=number), tempfile.TemporaryDirectory() as folder:
                    returncode, transfers = self.interrupt_a_read(args, number, folder)
                    self.assertEqual(returncode, status)
                    self.assertEqual(transfers[:2], ["R 888 0x00", "W 888 0xB0"])
                    self.assertEqual((len(transfers) - 2) % 43, 0, "whole converter reads only: %d" % len(transfers))
                    self.assertGreaterEqual(len(transfers), 2 + 43)
                    # A read ends with the converters deselected (D6 high) and the clock low.
                    self.assertEqual(int(transfers[-1].split()[2], 16) & 0xC0, 0x40, transfers[-1])
                    # So the next process's first read on the same interface is right.
                    after = tixor("--sim", "read", env=environment(TIXOR_SIM_SHARED=os.path.join(folder, "interface")))
                    self.assertEqual(after.stdout, "0\t300\t1.46484375\n1\t871\t4.2529296875\n", after.stderr)


def owned_by_root_alone(path):
    """Whether a path and every folder above it belong to root and only root can change them
    (a folder writable by all only with the sticky bit)."""
    while True:
        info = os.lstat(path)
        writable = info.st_mode & 0o022 and not (stat.S_ISDIR(info.st_mode) and info.st_mode & stat.S_ISVTX)
        if info.st_uid != 0 or writable:
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


class Capabilities(unittest.TestCase):
    """tixor given CAP_SYS_RAWIO with setcap, run by a user without rights (root only, in a private
    mount namespace whose /dev/port is a plain file): the loader then ignores the tool's own
    library path, so the tool says to use --library, and loads by --library only a library that
    root owns alone, since that code would run with the capability."""

    def setUp(self):
        for program in ["setcap", "unshare", "setpriv"]:
            if shutil.which(program) is None:
                self.skipTest("needs " + program)
        if os.geteuid() != 0:
            self.skipTest("needs root")
        self.tree = tempfile.mkdtemp(prefix="tixor-installed-")
        os.chmod(self.tree, 0o755)
        if not owned_by_root_alone(self.tree):
            self.skipTest("the temporary folder is not root's alone: " + self.tree)
        self.library = os.path.join(self.tree, os.environ["LIBDIR"], "liblxtixor.so")
        os.makedirs(os.path.dirname(self.library))
        shutil.copy(LIBRARY, self.library)
        self.tool = os.path.join(self.tree, "bin", "tixor")
        os.makedirs(os.path.dirname(self.tool))
        shutil.copy(os.environ["INSTALLED_TIXOR"], self.tool)
        subprocess.run(["setcap", "cap_sys_rawio+ep", self.tool], check=True)
        # What the user owns: a folder for the lock file, and a library of its own.
        self.own = os.path.join(self.tree, "own")
        os.mkdir(self.own)
        self.userlibrary = os.path.join(self.own, "liblxtixor.so")
        shutil.copy(LIBRARY, self.userlibrary)
        for path in [self.own, self.userlibrary]:
            os.chown(path, 65534, 65534)

    def tearDown(self):
        if hasattr(self, "tree"):
            shutil.rmtree(self.tree)

    def run_as_nobody(self, *args):
        script = ("mount -t tmpfs tmpfs /dev && printf '%1024s' '' > /dev/port && chmod 666 /dev/port && "
                  'exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all "$@"')
        env = environment(TIXOR_LOCK_FILE=os.path.join(self.own, "lock"))
        return subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", self.tool, *args], capture_output=True,
                              text=True, env=env, timeout=60)

    def test_the_library_beside_the_tool_needs_library_and_only_roots_is_loaded(self):
        probe = self.run_as_nobody("--version")
        if probe.returncode != 0:
            self.skipTest("no private mount namespace or no capabilities here: " + probe.stderr)
        cases = [
            ([], 4, "the loader then ignores its library path: give it --library " + self.library),
            (["--library", self.library], 0, ""),
            (["--library", self.userlibrary], 4,
             "--library %s is refused: tixor runs with capabilities, so it loads only a library that root owns "
             "and only root can change (%s belongs to user 65534, not to root)" % (self.userlibrary, self.userlibrary)),
            (["--library", "liblxtixor.so"], 4, "(it is not a full path)"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = self.run_as_nobody(*args, "read")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                if status == 0:
                    self.assertEqual(len(result.stdout.splitlines()), 2, result.stdout)
                else:
                    self.assertEqual(result.stdout, "")


def helpsections(text):
    """The sections of a help text: {"Commands": [lines], "Options": [lines], ...}."""
    sections, current = {}, None
    for line in text.splitlines():
        if line and not line.startswith(" ") and line.endswith(":") or re.match(r"^[A-Z][a-z ]+.*\):$", line):
            current = line.split(" (")[0].rstrip(":")
            sections[current] = []
        elif current is not None and line.startswith("  "):
            sections[current].append(line)
    return sections


def optionlabels(lines):
    """The option labels of help lines: "-o, --output FILE.csv" of "  -o, --output FILE.csv  where ..."."""
    return [re.split(r"\s{2,}", line.strip())[0] for line in lines if line.strip().startswith("-")]


class Manual(unittest.TestCase):
    """man tixor: rendered in UTF-8 with its accents right, and complete: every command with its
    options, every option and exit status of the tool, the CSV columns, the relay rules."""

    PAGE = os.environ.get("MANPAGE", os.path.join(os.path.dirname(__file__), "..", "..", "man", "tixor.1"))

    @classmethod
    def setUpClass(cls):
        if shutil.which("man") is None or shutil.which("groff") is None:
            raise unittest.SkipTest("needs man and groff (make setup installs man-db)")
        result = subprocess.run(["man", "-l", cls.PAGE], capture_output=True, text=True, timeout=60,
                                env=dict(environment(LC_ALL="C.UTF-8", MANWIDTH="2000"), MANPAGER="cat", PAGER="cat"))
        cls.warnings = result.stderr
        # Bold and underlining as the formatter overstrikes them, taken away; blanks made one.
        cls.text = re.sub(r".\x08", "", result.stdout)
        cls.flat = re.sub(r"\s+", " ", cls.text)

    def section(self, name):
        match = re.search(r"\n%s\n(.*?)(\n[A-Z][A-Z ]+\n|$)" % name, self.text, re.S)
        self.assertIsNotNone(match, name)
        return re.sub(r"\s+", " ", match.group(1))

    def test_it_renders_without_a_warning_and_with_its_accents(self):
        self.assertEqual(self.warnings, "")
        lint = subprocess.run(["groff", "-man", "-ww", "-z", self.PAGE], capture_output=True, text=True, timeout=60)
        self.assertEqual(lint.stderr, "")
        self.assertIn("Réinitialisation", self.text)
        self.assertNotIn("R?initialisation", self.text)
        self.assertNotIn("\ufffd", self.text)

    def test_every_command_and_option_of_the_tool_is_in_it(self):
        tool = helpsections(tixor("--help").stdout)
        commands = [line.split()[0] for line in tool["Commands"]]
        self.assertGreaterEqual(len(commands), 8)
        for label in optionlabels(tool["Options"]):
            self.assertIn(label, self.section("OPTIONS"))
        described = self.section("COMMANDS")
        for command in commands:
            with self.subTest(command=command):
                help = tixor(command, "--help").stdout
                synopsis = help.splitlines()[0].split(" %s" % command, 1)[1].strip()
                self.assertIn(("%s %s" % (command, synopsis)).strip(), described)
                for label in optionlabels(helpsections(help).get("Options", [])):
                    self.assertIn(label, described)

    def test_every_exit_status_is_in_it(self):
        statuses = [line.split()[0] for line in helpsections(tixor("--help").stdout)["Exit status"]
                    if re.match(r"^  \d+ ", line)]
        self.assertIn("6", statuses)
        listed = re.findall(r"^       (\d+)\s", self.text.split("\nEXIT STATUS\n")[1].split("\nEXAMPLES\n")[0], re.M)
        self.assertEqual(listed, statuses)

    def test_it_gives_the_csv_columns_the_relay_rules_and_the_lock(self):
        self.assertIn("seconds,count0,volts0,count1,volts1", self.section("THE CSV FILE"))
        relays = self.section("RELAYS")
        for rule in ["Every switch drives all four relay lines", "tixor relay 0 on 2 on", "every relay off"]:
            self.assertIn(rule, relays)
        for fact in ["/run/lock/tixor.lock", "TIXOR_LOCK_FILE", "status 6", "--wait"]:
            self.assertIn(fact, self.section("ONE USER AT A TIME"))
        self.assertIn("--library", self.section("CAPABILITIES"))


if __name__ == "__main__":
    unittest.main()
