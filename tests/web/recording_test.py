"""The service's recording, as SCPI clients drive it and as the page downloads it: RECord,
one recording shared by every client that outlives the one that started it, the CSV of
tixor record, samples lost to a port failure."""

import os
import re
import subprocess
import tempfile
import unittest

from webtest import TIXOR, environment, request, waitfor, webservice

ROW = re.compile(r"^\d+\.\d{6},\d+,\d+(\.\d+)?,\d+,\d+(\.\d+)?$")


def exact(count):
    """The volts of a count as tixor writes them: every decimal, no trailing zeros."""
    text = ("%.10f" % (count * 5 / 1024)).rstrip("0")
    return text + "0" if text.endswith(".") else text


def rows(text):
    lines = text.splitlines()
    return lines[0], [line.split(",") for line in lines[1:]]


class Commands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = webservice(ch0="sine:1:2.5:10", ch1=871)

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def tearDown(self):
        self.service.query("REC:STOP;STAT?")

    def test_a_recording_outlives_its_client_and_any_client_stops_it(self):
        first = self.service.connect()
        self.assertEqual(first.query("REC:STAR 0.02;STAT?;INT?"), "1;0.02")
        first.close()
        other = self.service.connect(tcp=True)
        points = waitfor(lambda: int(other.query("REC:POIN?")) >= 5 and int(other.query("REC:POIN?")),
                         "samples of a recording whose client has gone")
        waitfor(lambda: int(other.query("REC:POIN?")) > points, "more samples")
        other.send("REC:STOP")
        self.assertEqual(other.query("REC:STAT?"), "0")
        stopped = int(other.query("REC:POIN?"))
        self.assertEqual(other.query("*RST;:REC:POIN?"), str(stopped), "*RST is the connection's, not the recording's")
        self.assertEqual(other.errors(), [])
        status, headers, body = request(self.service.httpport, path="/recording.csv")
        self.assertEqual(status, 200)
        self.assertEqual(len(body.decode().splitlines()), stopped + 1)
        other.close()

    def test_settings_and_refusals(self):
        client = self.service.connect()
        self.assertEqual(client.query("REC:STAR;INT?"), "0.1", "the interval of tixor record by default")
        client.send("REC:STAR 0.5")
        self.assertEqual(client.errors(), [(-213, "Init ignored;a recording runs: RECord:STOP it first")])
        client.send("REC:STOP")
        for message, number in [("REC:STAR -1", -222), ("REC:STAR 86401", -222), ("REC:STAR FAST", -224),
                                ("REC:STAR 1,2", -108), ("REC:STOP 1", -108), ("REC:POIN? 1", -108)]:
            with self.subTest(message=message):
                client.send(message)
                self.assertEqual([n for n, _ in client.errors()], [number])
                self.assertEqual(client.query("REC:STAT?"), "0")
        self.assertEqual(client.query("REC:STAR MAX;INT?;:REC:STOP;:REC:STAR MIN;INT?"), "86400;0")
        self.assertEqual(client.query("REC:ERR?"), '0,"No error"', "back to back is never behind")
        client.send("REC:STOP")
        # A sample takes two conversions, far longer than 0.1 ms: sampling falls behind, says
        # so, and goes on taking every sample.
        client.send("REC:STAR 0.0001")
        waitfor(lambda: int(client.query("REC:POIN?")) >= 20, "samples")
        self.assertEqual(client.query("REC:ERR?"), '-231,"Data questionable;sampling fell behind its interval of '
                                                   '0.0001 s: late samples are taken at once, at their true times"')
        client.close()

    def test_the_csv_is_tixor_records(self):
        client = self.service.connect()
        client.send("REC:STAR 0.01")
        waitfor(lambda: int(client.query("REC:POIN?")) >= 20, "20 samples")
        # A download while it runs holds complete rows only.
        status, headers, body = request(self.service.httpport, path="/recording.csv")
        self.assertEqual(status, 200)
        self.assertTrue(body.endswith(b"\n"))
        client.send("REC:STOP")
        status, headers, body = request(self.service.httpport, path="/recording.csv")
        self.assertEqual(headers["content-type"], "text/csv; charset=utf-8")
        self.assertRegex(headers["content-disposition"], r'^attachment; filename="tixor-recording-\d{8}-\d{6}\.csv"$')
        self.assertEqual(headers["cache-control"], "no-store")
        header, samples = rows(body.decode())
        self.assertEqual(header, "seconds,count0,volts0,count1,volts1")
        self.assertEqual(len(samples), int(client.query("REC:POIN?")))
        for row in samples:
            self.assertRegex(",".join(row), ROW)
            self.assertEqual(row[3:], ["871", exact(871)])
            self.assertEqual(row[2], exact(int(row[1])))
            self.assertTrue(abs(int(row[1]) * 5 / 1024 - 2.5) <= 1.01, row)  # the sine's range
        seconds = [float(row[0]) for row in samples]
        self.assertEqual(seconds[0], 0.0)
        for k, (earlier, later) in enumerate(zip(seconds, seconds[1:]), 1):
            self.assertGreater(later, earlier)
            self.assertGreater(seconds[k], k * 0.01 - 1.0, "sample %d before it was due" % k)
        # The same rows as tixor record's, for the same inputs.
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "record.csv")
            subprocess.run([TIXOR, "--sim", "--ch0", "512", "--ch1", "871", "record", "--duration", "0.2",
                            "--interval", "0.1", "-o", target], check=True, env=environment(), timeout=60,
                           capture_output=True)
            with open(target) as tool:
                toolheader, toolrows = rows(tool.read())
        self.assertEqual(toolheader, header)
        self.assertEqual(toolrows[0], ["0.000000", "512", "2.5", "871", exact(871)])
        self.assertEqual(len(toolrows[0]), len(samples[0]))
        self.assertEqual(request(self.service.httpport, "HEAD", "/recording.csv")[1]["content-length"],
                         str(len(body)))
        client.close()


class Failures(unittest.TestCase):
    def test_no_recording_yet_is_a_404(self):
        service = webservice()
        try:
            status, _, body = request(service.httpport, path="/recording.csv")
            self.assertEqual(status, 404)
            self.assertIn(b"RECord:STARt", body)
            self.assertEqual(service.query("REC:STAT?;POIN?;ERR?"), '0;0;0,"No error"')
        finally:
            service.close()

    def test_a_file_that_cannot_be_written_fails_the_start_with_the_reason(self):
        # No file of the service may grow (RLIMIT_FSIZE 0, SIGXFSZ ignored): the CSV's header
        # cannot be written.
        limited = ("import os, resource, signal, sys; signal.signal(signal.SIGXFSZ, signal.SIG_IGN); "
                   "resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0)); os.execv(sys.argv[1], sys.argv[1:])")
        service = webservice(start=False)
        service.command = ["/usr/bin/python3", "-c", limited, *service.command]
        service.env = environment()
        service.start()
        try:
            client = service.connect()
            client.send("REC:STAR 0.1")
            self.assertEqual(client.errors(), [(-310, "System error;cannot write the recording: File too large "
                                                      "(the recording stopped)")])
            self.assertEqual(client.query("REC:STAT?"), "0")
            client.close()
        finally:
            service.close()

    def test_a_port_failure_loses_samples_and_the_recording_goes_on(self):
        # Every worker fails at its 500th port access: some five samples into its life.
        service = webservice(start=False, ch0=512)
        service.env = environment(TIXOR_SIM_FAIL="500:transfer")
        service.start()
        try:
            client = service.connect()
            client.send("REC:STAR 0.02")
            problem = waitfor(lambda: (lambda p: p.startswith("-240,") and p)(client.query("REC:ERR?")),
                              "the lost samples")
            self.assertRegex(problem, r'^-240,"Hardware error;Exception EInOutError dans le module liblxtixor\.so '
                                      r'dans [0-9A-F]+\. Accès au fichier refusé\. \(\d+ samples? lost\)"$')
            after = int(client.query("REC:POIN?"))
            waitfor(lambda: int(client.query("REC:POIN?")) > after + 3, "samples after the worker came back")
            self.assertEqual(client.query("REC:STAT?"), "1")
            client.send("REC:STOP")
            _, _, body = request(service.httpport, path="/recording.csv")
            header, samples = rows(body.decode())
            self.assertTrue(all(row[1] == "512" for row in samples), "a wrong reading after a restart")
            client.close()
        finally:
            service.close()


if __name__ == "__main__":
    unittest.main()
