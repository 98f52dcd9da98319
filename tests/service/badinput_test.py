"""Bad input gets an SCPI error, never a crash, a hang, or harm to another client: one test
per row of the README's table, each checked against a bystander connection that goes on
being served, and the service's descriptors and memory afterwards."""

import os
import random
import signal
import socket
import subprocess
import threading
import time
import unittest

from servicetest import TIXOR, Client, GatedTrace, Service, environment, kill, operations, TIMEOUT

IDN = "lxtixor,TIXOR en LPT1:,0,1.0.0"


class BadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service("--send-timeout", "1", "--max-connections", "200", ch0=512, ch1=100)
        cls.bystander = cls.service.connect(tcp=True)

    @classmethod
    def tearDownClass(cls):
        cls.bystander.close()
        cls.service.close()

    def tearDown(self):
        # Whatever the case did, another client is served as before.
        self.assertEqual(self.bystander.query("MEAS:VOLT:RAW? (@0,1);*IDN?"), "512,100;" + IDN)
        self.assertEqual(self.service.process.poll(), None)

    def test_errors_of_headers_and_parameters(self):
        cases = [
            ("FOO:BAR", [-113]),
            ("MEAS:VOLT", [-113]),                      # the query form only
            ("*IDN", [-113]),
            ("MEASU:VOLT? (@0)", [-113]),
            ("MEAS2:VOLT? (@0)", [-114]),
            ("MEAS:VOLT?", [-109]),
            ("MEAS:VOLT? (@0),(@1)", [-108]),
            ("*IDN? 1", [-108]),
            ("*ESE", [-109]),
            ("*ESE 256", [-222]),
            ("*ESE -1", [-222]),
            ("*ESE ON", [-224]),
            ("*ESE 'x'", [-104]),
            ("MEAS:VOLT? (@2)", [-222]),
            ("MEAS:VOLT? (@0:9)", [-222]),
            ("MEAS:VOLT? (@999999999)", [-222]),
            ("ROUT:CLOS (@4)", [-222]),
            ("ROUT:CLOS 1", [-104]),
            ("ROUT:CLOS? (@-1)", [-102]),
            ("TRIG:TIM 1 S", [-138]),
            ("TRIG:SOUR 1", [-104]),
            ("DATA:REM? 1,NOW", [-224]),
            ("MEAS:VOLT? (@0", [-102]),
            ("*ESE #5", [-104]),
            ("FOO;*ESE 1;*ESE?", [-113]),               # a command error discards the rest
            ("*ESE 999;*ESE 2", [-222]),                # an execution error does not
            (";", [-102]),
        ]
        client = self.service.connect()
        try:
            for message, expected in cases:
                with self.subTest(message=message):
                    client.send(message)
                    self.assertEqual([number for number, _ in client.errors()], expected)
            self.assertEqual(client.query("*ESE?"), "2")
        finally:
            client.close()

    def test_binary_garbage_and_nul_bytes(self):
        client = self.service.connect()
        try:
            generator = random.Random(20051708)
            garbage = bytes(generator.randrange(256) for _ in range(20000))
            client.send(garbage + b"\n")
            client.send(b"*IDN?\x00\n\x00\x00\n\xff\xfe*IDN?\n")
            self.assertEqual(client.query("*CLS;*IDN?"), IDN)
            client.send(b"*ESE 4\x00\n")
            numbers = {number for number, _ in client.errors()}
            self.assertEqual(numbers, {-101})
            self.assertEqual(client.query("*ESE?"), "0", "a message with a NUL runs nothing")
        finally:
            client.close()

    def test_a_line_of_one_mebibyte_without_a_newline(self):
        client = self.service.connect()

        def flood():
            try:
                client.sock.sendall(b"A" * (1 << 20))
            except OSError:
                pass  # the service closed the connection, as it should

        sender = threading.Thread(target=flood)
        sender.start()
        try:
            line = client.line()
            self.assertEqual(line, '-363,"Input buffer overrun;a message of more than 65536 bytes"')
            self.assertTrue(client.closed())
        finally:
            sender.join(TIMEOUT)
            client.close()

    def test_a_client_that_never_reads_its_answers(self):
        client = self.service.connect()
        client.sock.setblocking(False)
        sent = 0
        deadline = time.monotonic() + TIMEOUT
        dropped = False
        while time.monotonic() < deadline and not dropped:
            try:
                sent += client.sock.send(b"*IDN?;*IDN?;*IDN?;*IDN?\n" * 1000)
            except BlockingIOError:
                # Its buffers are full: the service has stopped reading it. Meanwhile others are served.
                self.assertEqual(self.bystander.query("*OPC?"), "1")
                time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError):
                dropped = True
        client.close()
        self.assertTrue(dropped, "still connected after %d bytes" % sent)
        self.assertIn("left a response unread for 1 s: dropped", self.service.logtext())

    def test_connections_that_close_in_the_middle_of_a_message(self):
        for message in [b"ROUT:CLOS (@0)", b"ROUT:CLOS (@0);ROUT:CLO", b"*IDN?;MEAS:VOLT? (@0"]:
            client = self.service.connect(tcp=message.startswith(b"*"))
            client.send(message)
            client.close()
        client = self.service.connect()
        client.send(b"ROUT:CLOS (@3)\nROUT:CLOS (@2)")  # the first is whole, the second not
        client.sock.shutdown(socket.SHUT_WR)
        self.assertTrue(client.closed())
        client.close()
        self.assertEqual(self.bystander.query("ROUT:CLOS? (@0:3)"), "0,0,0,1")
        self.bystander.send("ROUT:OPEN:ALL")

    def test_two_hundred_connections_and_one_more(self):
        clients = [self.service.connect(tcp=i % 2 == 0) for i in range(199)]  # the bystander is the 200th
        try:
            for client in clients:
                client.send("*IDN?")
            self.assertEqual({client.line() for client in clients}, {IDN})
            refused = self.service.connect()
            self.assertEqual(refused.line(), '-310,"System error;too many connections (the limit is 200)"')
            self.assertTrue(refused.closed())
            refused.close()
        finally:
            for client in clients:
                client.close()
        # Closed connections free their places, once the service has seen them end.
        deadline = time.monotonic() + TIMEOUT
        while True:
            again = self.service.connect()
            try:
                answer = again.query("*IDN?")  # the refusal, while the service has not yet seen them all
            except EOFError:
                answer = None
            finally:
                again.close()
            if answer == IDN or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(answer, IDN)

    def test_zz_descriptors_and_memory_stay_flat(self):
        # Runs last in the class: every case above once more, and the service ends up where it began.
        def rounds():
            for case in ("test_errors_of_headers_and_parameters", "test_binary_garbage_and_nul_bytes",
                         "test_a_line_of_one_mebibyte_without_a_newline",
                         "test_connections_that_close_in_the_middle_of_a_message",
                         "test_two_hundred_connections_and_one_more"):
                getattr(self, case)()

        rounds()
        self.settle()
        descriptors, rss = self.service.descriptors(), self.service.rss()
        for _ in range(3):
            rounds()
        self.settle()
        self.assertEqual(self.service.descriptors(), descriptors)
        self.assertLess(self.service.rss() - rss, 1024, "kB of resident memory gained over three rounds")

    def settle(self):
        # The service frees a connection when it sees its end: wait until only the bystander is left.
        deadline = time.monotonic() + TIMEOUT
        base = None
        while time.monotonic() < deadline:
            count = self.service.descriptors()
            if count == base:
                return
            base = count
            time.sleep(0.2)


class Allow(unittest.TestCase):
    def test_a_peer_outside_allow_is_refused_without_a_word(self):
        service = Service("--allow", "10.0.0.0/8,fd00::/8")
        try:
            client = service.connect(tcp=True)
            self.assertTrue(client.closed())
            self.assertEqual(client.pending, b"")
            client.close()
            self.assertIn("refused 127.0.0.1:", service.logtext())
            self.assertEqual(service.query("*OPC?"), "1", "the Unix socket is not a network peer")
        finally:
            service.close()
        service = Service("--allow", "127.0.0.0/8")
        try:
            self.assertEqual(service.query("*OPC?", tcp=True), "1")
        finally:
            service.close()


class Signals(unittest.TestCase):
    def test_sigterm_stops_the_scans_and_removes_the_socket(self):
        service = Service(ch0=300)
        try:
            service.settle()
            client = service.connect()
            client.send("ROUT:CLOS (@2);CONF:VOLT (@0,1);TRIG:COUN INF;INIT")
            client.query("DATA:REM? 20,WAIT")
            worker = service.worker()
            self.assertEqual(service.stop(), 0)
            self.assertTrue(client.closed())
            client.close()
            self.assertFalse(os.path.exists(service.socket))
            ops = operations(service.tracelines())  # every read whole: none was cut short
            self.assertEqual([op for op in ops if op[0] == "switch"][-1][2], 0b0100, "relays stay as they are")
            self.assertNotEqual(ops[-1][0], "switch")
            deadline = time.monotonic() + TIMEOUT
            while os.path.exists("/proc/%d" % worker) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(os.path.exists("/proc/%d" % worker), "the worker ended too")
            log = service.logtext()
            self.assertIn("stopping (TERM)", log)
            self.assertIn("stopped", log)
        finally:
            service.close()

    def test_sighup_and_sigpipe_change_nothing(self):
        service = Service(ch0=300)
        try:
            client = service.connect()
            for number in (signal.SIGHUP, signal.SIGPIPE, signal.SIGHUP):
                service.process.send_signal(number)
                self.assertEqual(client.query("MEAS:VOLT:RAW? (@0)"), "300")
            self.assertEqual(service.process.poll(), None)
            self.assertIn("SIGHUP: the service has nothing to reload", service.logtext())
            client.close()
        finally:
            service.close()

    def test_sigint_stops_it_like_sigterm(self):
        service = Service()
        try:
            self.assertEqual(service.stop(signal.SIGINT), 0)
            self.assertFalse(os.path.exists(service.socket))
        finally:
            service.close()


# Counts that every shifted form differs from: a read that starts late in its frame cannot
# give them by chance.
COUNT0, COUNT1 = 0x2AA, 0x155
READ = 43  # accesses of one converter read
# The first worker's accesses before the client's lead-in: its start-up, the relays driven
# open, and the client's ROUT:CLOS (@1).
BEFORE = 6


class Restarts(unittest.TestCase):
    """A worker ended by SIGKILL inside a library call, on the simulator's shared interface: the
    old worker and the new see one interface, as they would the hardware, with its latch and
    the converters' place in their frame. The workers' trace goes through a FIFO of one page
    that the test does not read (GatedTrace), so that the worker blocks inside the call of the
    same access each time, and is killed there; a lead-in of PORT:RESTore commands (one access
    each) before the reads moves that access through a read."""

    def service(self):
        service = Service(start=False, ch0=COUNT0, ch1=COUNT1)
        gate = GatedTrace(service.folder)
        service.env = environment(TIXOR_SIM_SHARED=os.path.join(service.folder, "interface"), TIXOR_SIM_TRACE=gate.path)
        self.addCleanup(gate.close)
        self.addCleanup(service.close)
        self.addCleanup(gate.release)  # first of the three: a blocked worker ends as the service stops
        service.start()
        return service, gate

    def cut(self, workload, leadin):
        """A service whose client closes relay 1, sends `leadin` PORT:RESTore and `workload`,
        with its worker blocked inside a call: (service, gate, client, read, access), the
        client's read (from 1) and the access of it (from 1) after which the worker blocked."""
        service, gate = self.service()
        client = service.connect()
        self.addCleanup(client.close)
        client.send("ROUT:CLOS (@1)" + ";PORT:REST" * leadin)
        client.send(workload)
        line = gate.blocked(service.worker())
        self.assertGreater(line, BEFORE + leadin, "the worker blocked before the reads")
        self.line = line
        reads = line - BEFORE - leadin - 1
        return service, gate, client, reads // READ + 1, reads % READ + 1

    def wait_for_worker(self, service, old):
        deadline = time.monotonic() + TIMEOUT
        while service.worker() in (None, old) and time.monotonic() < deadline:
            time.sleep(0.005)
        self.assertNotIn(service.worker(), (None, old), "no new worker")

    def assertRestarted(self, gate, reads):
        """The new worker's accesses, after the old one's lines: its start-up (the latch read
        and written with the converters deselected), one read that it discards, relay 1 driven
        closed as the record says, then `reads` reads for the client."""
        gate.wait(self.line - 1 + 2 + READ + 2 + READ * reads)
        trace = gate.lines()[self.line - 1:]
        found = int(trace[0][2], 16)
        self.assertEqual([trace[0][:2], trace[1]], [["R", "888"], ["W", "888", "0x%02X" % (found & 0x0F | 0xB0)]])
        ops = operations(trace[2:])
        self.assertEqual([op[0] for op in ops], ["read", "switch"] + ["read"] * reads)
        self.assertEqual(ops[1][2], 0b0010)

    def test_a_worker_killed_at_every_access_of_a_read(self):
        channels = [0, 1] * 8
        expected = [str(COUNT0 if channel == 0 else COUNT1) for channel in channels]
        seen = set()
        for leadin in range(READ):
            service, gate, client, read, step = self.cut("MEAS:VOLT:RAW? (@%s)" % ",".join(map(str, channels)), leadin)
            seen.add(step)
            with self.subTest(read=read, access=step):
                self.assertLess(read, len(channels))
                worker = service.worker()
                kill(worker)  # before the trace moves on: its blocked line must never be written
                gate.release()
                self.wait_for_worker(service, worker)
                # Every reading is right, the first one after the restart included; the one cut
                # short fails, with the command.
                answer = client.line().split(",")
                self.assertEqual(answer, expected[:read - 1] + ["9.91E37"] + expected[read:])
                self.assertEqual(client.errors(), [(-240, "Hardware error;the worker ended (signal 9 (Killed))")])
                self.assertEqual(client.query("ROUT:CLOS? (@0:3)"), "0,1,0,0")
                self.assertRestarted(gate, len(channels) - read)
            self.doCleanups()

            # The same cut, and a plain host in place of the new worker: its first read is
            # wrong while the old frame was open (all but the read's first and last access).
            service, gate, client, again, againstep = self.cut("MEAS:VOLT:RAW? (@%s)" % ",".join(map(str, channels)), leadin)
            self.assertEqual((again, againstep), (read, step))
            worker = service.worker()
            service.process.kill()
            service.process.wait()
            kill(worker)
            gate.release()
            plain = subprocess.run([TIXOR, "--sim", "read", "0"], env=dict(service.env, TIXOR_SIM_TRACE=""),
                                   capture_output=True, text=True, timeout=TIMEOUT)
            self.assertEqual(plain.returncode, 0, plain.stderr)
            first = int(plain.stdout.split("\t")[1])
            with self.subTest(read=read, access=step, host="plain"):
                if 2 <= step < READ:
                    self.assertNotEqual(first, COUNT0, "the cut leaves the converters in the old frame")
                else:
                    self.assertEqual(first, COUNT0, "the cut leaves no frame open")
            self.doCleanups()
        self.assertEqual(seen, set(range(1, READ + 1)))

    def test_a_worker_killed_inside_a_scans_reading_stops_that_scan(self):
        for leadin in (0, 1, 21, 41, 42):
            service, gate, client, read, step = self.cut("CONF:VOLT (@0,1);:TRIG:COUN INF;:INIT", leadin)
            with self.subTest(read=read, access=step):
                worker = service.worker()
                kill(worker)  # before the trace moves on: its blocked line must never be written
                gate.release()
                self.wait_for_worker(service, worker)
                self.assertEqual(client.query("MEAS:VOLT:RAW? (@0,1);:STAT:OPER:COND?"), "%d,%d;0" % (COUNT0, COUNT1))
                self.assertEqual(client.errors(),
                                 [(-240, "Hardware error;the worker ended (signal 9 (Killed)) (the scan stopped)")])
                readings = client.query("DATA:POIN?")
                self.assertLessEqual(int(readings), read - 1, "the readings it sent before stay")
                self.assertRestarted(gate, 2)
            self.doCleanups()

    def test_a_scan_goes_on_in_the_next_worker_when_one_ends_between_its_readings(self):
        service = Service(ch0=COUNT0, ch1=COUNT1, start=False)
        service.env = environment(TIXOR_SIM_SHARED=os.path.join(service.folder, "interface"),
                                  TIXOR_SIM_TRACE=service.trace)
        try:
            service.start()
            client = service.connect()
            client.send("ROUT:CLOS (@1);:CONF:VOLT (@0,1);:TRIG:SOUR TIM;TIM 1;COUN 3;:INIT")
            first = client.query("DATA:REM? 2,WAIT")  # the first sweep; the worker waits a second for the next
            worker = service.worker()
            os.kill(worker, signal.SIGKILL)
            rest = client.query("FETCh?")
            values = (first + "," + rest).split(",")
            self.assertEqual(values[0::3], ["3.330078125", "1.6650390625"] * 3)
            self.assertEqual(values[2::3], ["0", "1"] * 3)
            times = [float(t) for t in values[1::3]]
            self.assertEqual(times, sorted(times))
            self.assertGreaterEqual(times[4], 2.0, "the third sweep on its own deadline")
            # On a busy machine a sweep may start late, which the scan reports; nothing else.
            for number, text in client.errors():
                self.assertEqual((number, text[:44]), (-231, "Data questionable;the scan fell behind its t"))
            self.assertIn("worker %d ended (signal 9 (Killed))" % worker, service.logtext())
            ops = [op[0] for op in operations(service.tracelines())]
            self.assertEqual(ops, ["init", "switch", "switch", "read", "read", "init", "switch", "read", "read", "read", "read"],
                             "no read discarded after a worker that ended between two calls")
            client.close()
        finally:
            service.close()


class Unreachable(unittest.TestCase):
    def test_without_a_device_the_service_answers_and_measurements_queue_errors(self):
        service = Service(start=False)
        service.env = environment(TIXOR_SIM_ABSENT=1)
        try:
            service.start()
            client = service.connect()
            self.assertEqual(client.query("*IDN?"), IDN)
            self.assertEqual(client.query("MEAS:VOLT? (@0,1)"), "9.91E37,9.91E37")
            self.assertEqual(client.query("*TST?"), "1")
            client.send("ROUT:CLOS (@1)")
            self.assertEqual(client.query("ROUT:CLOS? (@1)"), "0", "a switch that failed leaves the record")
            errors = client.errors()
            self.assertEqual([number for number, _ in errors], [-241] * 4)
            self.assertIn("Hardware missing;Exception EInOutError dans le module liblxtixor.so dans ", errors[0][1])
            self.assertIn("Fichier introuvable.", errors[0][1])
            self.assertIn("This system has no /dev/port", service.logtext())
            client.close()
        finally:
            service.close()

    def test_a_port_failure_gives_hardware_error_with_the_report(self):
        # Each worker's 60th access fails: inside the second read of the first worker, and
        # inside the first read for a client of every later one.
        service = Service(start=False, ch0=512)
        service.env = environment(TIXOR_SIM_FAIL="60:transfer")
        try:
            service.start()
            client = service.connect()
            self.assertEqual(client.query("MEAS:VOLT:RAW? (@0)"), "512")
            for _ in range(2):
                self.assertEqual(client.query("MEAS:VOLT:RAW? (@0)"), "9.91E37")
                errors = client.errors()
                self.assertEqual(len(errors), 1)
                number, text = errors[0]
                self.assertEqual(number, -240)
                self.assertRegex(text, r"^Hardware error;Exception EInOutError dans le module liblxtixor\.so dans "
                                       r"[0-9A-F]+\. Accès au fichier refusé\.$")
                self.assertEqual(client.query("*IDN?"), IDN)
            self.assertEqual(service.logtext().count(" started"), 3)
            client.close()
        finally:
            service.close()


if __name__ == "__main__":
    unittest.main()
