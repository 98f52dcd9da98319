"""tixor serve as its clients see it, on the simulator: the SCPI syntax, the common, system,
status, measure, route and action commands, scans, several connections at once, and the bad
input of the table in the README. Run by the system's own x86_64 /usr/bin/python3 with the
standard library only, over the Unix socket and over TCP."""

import os
import platform
import re
import signal
import socket
import struct
import subprocess
import threading
import time
import unittest

from servicetest import Client, Service, TIXOR, environment, operations, volts, TIMEOUT


class ServiceCase(unittest.TestCase):
    """One service for the class, on fixed counts 512 and 100."""

    arguments = ()
    ch0, ch1 = 512, 100

    @classmethod
    def setUpClass(cls):
        cls.service = Service(*cls.arguments, ch0=cls.ch0, ch1=cls.ch1)

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def setUp(self):
        self.client = self.service.connect()

    def tearDown(self):
        self.client.close()

    def query(self, message):
        return self.client.query(message)

    def assertErrors(self, *expected):
        self.assertEqual([number for number, _ in self.client.errors()], list(expected))


class Stdlib64(ServiceCase):
    """A 64-bit program of the system, with nothing but its standard library, over the Unix socket."""

    def test_a_session_over_the_unix_socket(self):
        self.assertEqual(platform.machine(), "x86_64")
        self.assertEqual(struct.calcsize("P"), 8)
        self.assertEqual(self.query("*IDN?"), "lxtixor,TIXOR en LPT1:,0,1.0.0")
        self.assertEqual(self.query("MEAS:VOLT? (@0,1)"), "2.5,0.48828125")
        self.client.send("ROUT:CLOS (@3)")
        self.assertEqual(self.query("ROUT:CLOS? (@0:3)"), "0,0,0,1")
        self.client.send("ROUT:OPEN:ALL")
        self.assertEqual(self.query("ROUT:OPEN? (@3)"), "1")
        self.assertEqual(self.query("SYST:ERR?"), '0,"No error"')


class Syntax(ServiceCase):
    def test_forms_case_optional_nodes_and_paths(self):
        cases = [
            ("MEASure:VOLTage:DC? (@0)", "2.5"),
            ("meas:volt? (@0)", "2.5"),
            ("Measure:Voltage? (@1)", "0.48828125"),
            (":MEAS:VOLT:DC? (@0)", "2.5"),
            ("MEAS:VOLT:RAW? (@0:1)", "512,100"),
            ("MEAS:VOLT:DC:RAW? (@1:0)", "100,512"),
            ("MEAS:VOLT:RAW? (@0,0,1)", "512,512,100"),
            ("*IDN?;SYST:VERS?", "lxtixor,TIXOR en LPT1:,0,1.0.0;1999.0"),
            ("SYST:ERR:COUN?;NEXT?", '0;0,"No error"'),
            ("TRIG:SOUR TIM;TIM 0.25;COUN 3;SOUR?;TIM?;COUN?", "TIM;0.25;3"),
            ("TRIG:SEQ:COUN INF;:TRIG:COUN?", "9.9E37"),
            ("TRIG:COUN MIN;COUN?;:TRIG:TIM MAX;TIM?;TIM DEF;TIM?", "1;86400;1"),
            ("MEAS:VOLT:RAW? (@0);ROUT:CLOS? (@0)", "512;0"),  # a header that fails relative is taken from the root
            ("*ESE #H24;*ESE?", "36"),
            ("MEAS1:VOLT1? (@0)", "2.5"),
            ("MEAS:VOLT? (@0)\r", "2.5"),
        ]
        for message, expected in cases:
            with self.subTest(message=message):
                self.assertEqual(self.query(message), expected)
        self.query("*RST;*ESE 0;*OPC?")
        self.assertErrors()

    def test_responses_of_a_message_come_in_one_line(self):
        self.client.send("*IDN?;*IDN?\n*OPC?\nSYST:VERS?")
        self.assertEqual(self.client.line(), "lxtixor,TIXOR en LPT1:,0,1.0.0;lxtixor,TIXOR en LPT1:,0,1.0.0")
        self.assertEqual(self.client.line(), "1")
        self.assertEqual(self.client.line(), "1999.0")


class Common(ServiceCase):
    def test_status_registers(self):
        self.assertEqual(self.query("*ESR?"), "0")
        self.client.send("FOO")
        self.assertEqual(self.query("*ESR?"), "32", "a command error sets bit 5")
        self.assertEqual(self.query("*ESR?"), "0", "and the query clears it")
        self.client.send("*ESE 32;*SRE 36;FOO")
        self.assertEqual(self.query("*STB?"), str(4 | 32 | 64))
        self.assertEqual(self.query("*SRE?;*ESE?"), "36;32")
        self.client.send("*CLS")
        self.assertEqual(self.query("*STB?"), "0")
        self.assertEqual(self.query("*IDN?;*STB?").split(";")[1], "16", "a response before it: message available")
        self.client.send("*OPC")
        self.assertEqual(self.query("*ESR?"), "1")
        self.client.send("*SRE 0;*ESE 0")

    def test_selftest_and_wait(self):
        self.assertEqual(self.query("*TST?"), "0")
        self.assertEqual(self.query("*WAI;*OPC?"), "1")
        self.assertErrors()

    def test_each_connection_has_its_own_queue_and_registers(self):
        other = self.service.connect(tcp=True)
        try:
            self.client.send("FOO;*ESE 4")
            self.assertEqual(other.query("SYST:ERR:COUN?;*ESE?"), "0;0")
            other.send("BAR")
            self.assertEqual(self.client.errors(), [(-113, "Undefined header;FOO")])
            self.assertEqual(other.errors(), [(-113, "Undefined header;BAR")])
        finally:
            other.close()
            self.client.send("*ESE 0")

    def test_the_queue_overflows_as_the_standard_says(self):
        for i in range(20):
            self.client.send("NODE%d" % (i + 2))
        self.assertEqual(self.query("SYST:ERR:COUN?"), "16")
        errors = self.client.errors()
        self.assertEqual(errors[0], (-113, "Undefined header;NODE2"))
        self.assertEqual(errors[14], (-113, "Undefined header;NODE16"))
        self.assertEqual(errors[15], (-350, "Queue overflow"))


class Relays(ServiceCase):
    ch0 = 0

    def test_relays_survive_their_clients(self):
        first = self.service.connect(tcp=True)
        first.send("ROUT:CLOS (@1,2)")
        self.assertEqual(first.query("*OPC?"), "1")
        first.close()
        self.assertEqual(self.query("ROUT:CLOS? (@0:3)"), "0,1,1,0")
        self.client.send("ROUT:OPEN (@1)")
        self.assertEqual(self.query("ROUT:CLOS? (@0:3);ROUT:OPEN? (@0:3)"), "0,0,1,0;1,1,0,1")
        switches = [op[2] for op in operations(self.service.tracelines()) if op[0] == "switch"]
        self.assertEqual(switches[-3:], [0b0010, 0b0110, 0b0100], "each switch drives all four lines from the record")
        self.client.send("ROUT:OPEN:ALL")
        self.assertEqual(self.query("ROUT:CLOS? (@0:3)"), "0,0,0,0")


class StartUp(unittest.TestCase):
    def test_the_service_opens_relays_latched_before_it_started(self):
        with_latch = Service(ch0=0, env=None, start=False)
        with_latch.env = environment(TIXOR_SIM_DATA="0x0F", TIXOR_SIM_TRACE=with_latch.trace)
        try:
            with_latch.start()
            with_latch.settle()
            self.assertEqual(with_latch.query("ROUT:CLOS? (@0:3)"), "0,0,0,0")
            ops = operations(with_latch.tracelines())
            self.assertEqual(ops[0][0], "init")
            self.assertEqual(ops[1], ("switch", 2, 0), "all four relays driven open, as the record says")
        finally:
            with_latch.close()

    def test_the_inputs_of_the_command_line_override_the_environment(self):
        service = Service(ch1=256, env=environment(TIXOR_SIM_CH0=700, TIXOR_SIM_CH1=1023))
        try:
            self.assertEqual(service.query("MEAS:VOLT:RAW? (@0,1)"), "700,256")
        finally:
            service.close()


class Lock(unittest.TestCase):
    """The service holds the interface's lock for its whole life, as every tixor command does
    on a shared interface; its workers take none of their own."""

    def tixor(self, service, *arguments):
        return subprocess.run([TIXOR, "--sim", *arguments], env=service.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=TIMEOUT)

    def test_the_service_holds_the_interface_and_others_are_refused(self):
        service = Service(start=False, ch0=512)
        service.env = environment(TIXOR_SIM_SHARED=os.path.join(service.folder, "interface"))
        try:
            service.start()
            lockfile = service.env["TIXOR_LOCK_FILE"]
            with open(lockfile) as holder:
                self.assertEqual(holder.read(), "%d tixor serve\n" % service.process.pid)
            said = "the interface is in use by tixor serve (pid %d)" % service.process.pid
            second = self.tixor(service, "serve", "--socket", os.path.join(service.folder, "second.sock"),
                                "--listen", "127.0.0.1:0", "--no-http")
            self.assertEqual(second.returncode, 6, second.stderr)
            self.assertIn(said, second.stderr)
            direct = self.tixor(service, "read", "0")
            self.assertEqual(direct.returncode, 6, direct.stderr)
            self.assertIn(said, direct.stderr)
            # A worker started again serves at once: it does not wait for the lock.
            first = service.worker()
            os.kill(first, signal.SIGKILL)
            deadline = time.monotonic() + TIMEOUT
            while service.worker() in (None, first) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(service.query("MEAS:VOLT:RAW? (@0)"), "512")
            worker = service.worker()
            opened = [os.readlink("/proc/%d/fd/%s" % (worker, fd)) for fd in os.listdir("/proc/%d/fd" % worker)]
            self.assertNotIn(lockfile, opened)
            self.assertEqual(service.stop(), 0)
            after = self.tixor(service, "read", "0")
            self.assertEqual((after.returncode, after.stdout), (0, "0\t512\t2.5\n"), after.stderr)
        finally:
            service.close()


class Actions(ServiceCase):
    def test_the_two_actions(self):
        before = self.service.settle()
        self.client.send("PORT:RESTore")
        self.client.send("PORT:REIN")
        self.assertEqual(self.query("*OPC?"), "1")
        ops = operations(self.service.tracelines()[before:])
        self.assertEqual([op[0] for op in ops], ["restore", "init"])
        self.assertErrors()


class Scans(ServiceCase):
    def readings(self, text):
        values = text.split(",")
        self.assertEqual(len(values) % 3, 0, text)
        return [(float(values[i]), float(values[i + 1]), int(values[i + 2])) for i in range(0, len(values), 3)]

    def test_a_finite_scan_on_the_timer(self):
        self.client.send("*RST;CONF:VOLT (@0,1);TRIG:SOUR TIM;TRIG:TIM 0.02;TRIG:COUN 5;INIT")
        readings = self.readings(self.query("FETCh?"))
        self.assertEqual([r[2] for r in readings], [0, 1] * 5)
        self.assertEqual({r[0] for r in readings[0::2]}, {2.5})
        self.assertEqual({r[0] for r in readings[1::2]}, {0.48828125})
        for sweep in range(5):
            self.assertGreaterEqual(readings[2 * sweep][1], sweep * 0.02, "no sweep starts before it is due")
        times = [r[1] for r in readings]
        self.assertEqual(times, sorted(times))
        self.assertEqual(self.query("DATA:POIN?"), "10")
        self.assertEqual(len(self.readings(self.query("DATA:REM? 4"))), 4)
        self.assertEqual(self.query("DATA:POIN?"), "6")
        self.assertEqual(self.query("STAT:OPER:COND?"), "0")
        # On a busy machine a sweep may start late, which the scan reports; nothing else.
        for number, text in self.client.errors():
            self.assertEqual((number, text[:54]), (-231, "Data questionable;the scan fell behind its timer at sw"))

    def test_read_and_an_endless_scan_drained_as_it_goes(self):
        self.assertEqual(len(self.readings(self.query("*RST;CONF:VOLT (@1);TRIG:COUN 3;READ?"))), 3)
        self.client.send("TRIG:COUN INF;INIT")
        self.assertEqual(self.query("STAT:OPER:COND?"), "16")
        taken = 0
        for _ in range(5):
            taken += len(self.readings(self.query("DATA:REM? 20,WAIT")))
        self.assertEqual(taken, 100)
        self.client.send("FETCh?;INIT;READ?;CONF:VOLT (@0)")
        self.assertErrors(-221, -213, -221, -221)
        self.client.send("ABOR")
        self.assertEqual(self.query("STAT:OPER:COND?;*OPC?"), "0;1")

    def test_a_scan_that_cannot_keep_up_says_so(self):
        self.client.send("*RST;*CLS;CONF:VOLT (@0,1);TRIG:SOUR TIM;TRIG:TIM 0.00001;TRIG:COUN 20;INIT")
        readings = self.readings(self.query("FETCh?"))
        self.assertEqual(len(readings), 40, "every sweep is made, none skipped")
        self.assertEqual(self.query("STAT:QUES?"), "4")
        errors = self.client.errors()
        self.assertEqual(len(errors), 1, errors)
        self.assertEqual(errors[0][0], -231)
        self.assertIn("fell behind its timer", errors[0][1])

    def test_errors_of_the_scan_commands(self):
        self.client.send("*RST;INIT;FETC?;DATA:REM? 1;TRIG:SOUR BUS;TRIG:COUN 0;TRIG:TIM -1;DATA:REM? 0")
        self.assertErrors(-221, -230, -222, -224, -222, -222, -222)
        self.assertEqual(self.query('CONF?'), '"VOLT (@)"')


class Overflow(ServiceCase):
    arguments = ("--scan-buffer", "10")

    def test_a_full_buffer_drops_its_oldest_readings(self):
        self.client.send("CONF:VOLT (@0);TRIG:COUN 25;INIT;*WAI")
        self.assertEqual(self.query("DATA:POIN?"), "10")
        self.assertEqual(self.query("STAT:QUES:COND?;STAT:QUES?"), "512;512", "until the next INITiate")
        errors = self.client.errors()
        self.assertEqual([e[0] for e in errors], [-231])
        self.assertIn("buffer is full (10 readings)", errors[0][1])
        times = [float(t) for t in self.query("FETCh?").split(",")[1::3]]
        self.assertEqual(times, sorted(times))


class Sharing(ServiceCase):
    """Several connections at once: served in turns, and one library call at a time."""

    ch0, ch1 = "sine:2:2.5:0.5", "ramp:0:5:1"

    def test_calls_never_interleave(self):
        failures = []

        def reader(tcp):
            client = self.service.connect(tcp)
            try:
                for _ in range(15):
                    values = client.query("MEAS:VOLT:RAW? (@0,1)").split(",")
                    if len(values) != 2 or not all(0 <= int(v) <= 1023 for v in values):
                        failures.append(values)
            finally:
                client.close()

        def switcher(relay):
            client = self.service.connect()
            try:
                for _ in range(15):
                    client.send("ROUT:CLOS (@%d);ROUT:OPEN (@%d)" % (relay, relay))
                client.query("*OPC?")
            finally:
                client.close()

        before = self.service.settle()
        threads = [threading.Thread(target=reader, args=(i % 2 == 0,)) for i in range(4)]
        threads += [threading.Thread(target=switcher, args=(relay,)) for relay in range(4)]
        scanner = self.service.connect()
        scanner.send("CONF:VOLT (@0,1);TRIG:COUN INF;INIT")
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(TIMEOUT)
        scanner.send("ABOR")
        scanner.query("*OPC?")
        scanner.close()
        self.service.settle()  # a reading of the scan that was under way has ended too
        self.assertEqual(failures, [])
        ops = operations(self.service.tracelines()[before:])
        self.assertEqual(sum(1 for op in ops if op[0] == "switch"), 4 * 15 * 2)
        self.assertGreaterEqual(sum(1 for op in ops if op[0] == "read"), 4 * 15 * 2)

    def test_a_long_scan_does_not_starve_another_connection(self):
        before = self.service.settle()
        scanner = self.service.connect()
        scanner.send("CONF:VOLT (@0,1);TRIG:COUN INF;INIT")
        scanner.query("DATA:REM? 10,WAIT")
        # Twenty switches in one message: the service takes them one after another, and the
        # worker makes one of the scan's readings between two of them (a few more only while
        # the next switch is on its way, when the service's process runs late on a busy
        # machine; a worker that preferred its scan would never get to them).
        self.client.send(";".join("ROUT:CLOS (@0);ROUT:OPEN (@0)" for _ in range(10)))
        self.assertEqual(self.query("*OPC?"), "1")
        scanner.send("ABOR")
        scanner.query("*OPC?")
        scanner.close()
        self.service.settle()  # a reading of the scan that was under way has ended too
        ops = operations(self.service.tracelines()[before:])
        switches = [k for k, op in enumerate(ops) if op[0] == "switch"]
        self.assertEqual(len(switches), 20)
        gaps = [b - a - 1 for a, b in zip(switches, switches[1:])]
        self.assertLessEqual(sorted(gaps)[len(gaps) // 2], 1, "readings between two switches of the other connection: %r" % gaps)
        self.assertLess(max(gaps), 200, gaps)


if __name__ == "__main__":
    unittest.main()
