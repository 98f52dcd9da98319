"""Bad input gets an SCPI error, never a crash, a hang, or harm to another client: one test
per row of the README's table, each checked against a bystander connection that goes on
being served, and the service's descriptors and memory afterwards."""

import os
import random
import signal
import socket
import threading
import time
import unittest

from servicetest import Client, Service, environment, operations, TIMEOUT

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


class Restarts(unittest.TestCase):
    def test_a_worker_killed_inside_a_read(self):
        # One simulated interface shared by the old worker and the new, as the hardware is.
        service = Service(start=False, ch0=682, ch1=341)
        service.env = environment(TIXOR_SIM_SHARED=os.path.join(service.folder, "interface"),
                                  TIXOR_SIM_TRACE=service.trace)
        try:
            service.start()
            client = service.connect()
            self.assertEqual(client.query("ROUT:CLOS (@1);MEAS:VOLT:RAW? (@0,1)"), "682,341")
            client.send("CONF:VOLT (@0,1);TRIG:COUN INF;INIT")
            client.query("DATA:REM? 50,WAIT")
            first = service.worker()
            os.kill(first, signal.SIGKILL)  # the scan keeps it inside a read nearly all the time
            deadline = time.monotonic() + TIMEOUT
            while service.worker() in (None, first) and time.monotonic() < deadline:
                time.sleep(0.02)
            for _ in range(5):
                self.assertEqual(client.query("MEAS:VOLT:RAW? (@0,1)"), "682,341", "no wrong reading after the restart")
            self.assertEqual(client.query("ROUT:CLOS? (@0:3);STAT:OPER:COND?"), "0,1,0,0;0")
            errors = client.errors()
            self.assertEqual([number for number, _ in errors], [-240])
            self.assertEqual(errors[0][1], "Hardware error;the worker ended (signal 9 (Killed)) (the scan stopped)")
            # The new worker's accesses end the trace: its start-up (two accesses), the read it
            # made and discarded, the relays driven to the record, then the ten readings above.
            trace = service.tracelines()
            tail = None
            for start in range(len(trace) - 1, -1, -1):
                if trace[start][:2] != ["R", "888"]:
                    continue
                try:
                    ops = operations(trace[start:])
                except AssertionError:
                    continue
                if len(ops) == 13:
                    tail = ops
                    break
            self.assertIsNotNone(tail, "no whole start-up, discarded read and relay drive at the end of the trace")
            self.assertEqual([op[0] for op in tail[1:]], ["read", "switch"] + ["read"] * 10)
            self.assertEqual(tail[2][2], 0b0010)
            self.assertIn("worker %d ended (signal 9 (Killed))" % first, service.logtext())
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
