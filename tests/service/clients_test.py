"""Real clients that nobody here wrote, against the service on the simulator: PyVISA with its
pure-Python backend (Debian's python3-pyvisa and python3-pyvisa-py) over
TCPIP::127.0.0.1::PORT::SOCKET, and lxi scpi from lxi-tools in raw mode."""

import subprocess
import unittest

import pyvisa

from servicetest import Service, environment

IDN = "lxtixor,TIXOR en LPT1:,0,1.0.0"


class PyVISA(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service(ch0=512, ch1="volts:1.25")
        cls.manager = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.manager.close()
        cls.service.close()

    def setUp(self):
        self.tixor = self.manager.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % self.service.port,
                                                read_termination="\n", write_termination="\n", timeout=20000)
        self.tixor.encoding = "utf-8"

    def tearDown(self):
        self.tixor.close()

    def test_identity_measurements_relays_and_errors(self):
        self.assertEqual(self.tixor.query("*IDN?"), IDN)
        self.assertEqual(self.tixor.query_ascii_values("MEAS:VOLT? (@0,1)"), [2.5, 1.25])
        self.assertEqual(self.tixor.query_ascii_values("MEAS:VOLT:RAW? (@1)", converter="d"), [256])
        self.tixor.write("ROUT:CLOS (@0,3)")
        self.assertEqual(self.tixor.query_ascii_values("ROUT:CLOS? (@0:3)", converter="d"), [1, 0, 0, 1])
        self.tixor.write("ROUT:OPEN:ALL")
        self.assertEqual(self.tixor.query("ROUT:OPEN? (@0,3)"), "1,1")
        self.tixor.write("MEAS:VOLT? (@7)")
        self.assertEqual(self.tixor.query("SYST:ERR?"), '-222,"Data out of range;channel 7: the inputs are 0 to 1"')
        self.assertEqual(self.tixor.query("SYST:ERR?"), '0,"No error"')

    def test_a_scan(self):
        self.tixor.write("*RST;CONF:VOLT (@0,1);:TRIG:SOUR TIM;TIM 0.005;COUN 20;:INIT")
        self.assertEqual(self.tixor.query("*OPC?"), "1")
        values = self.tixor.query_ascii_values("FETCh?")
        self.assertEqual(len(values), 20 * 2 * 3)
        self.assertEqual(values[0::3], [2.5, 1.25] * 20)
        self.assertEqual(values[2::3], [0, 1] * 20)
        self.assertEqual(values[1::3], sorted(values[1::3]))
        self.assertEqual(self.tixor.query("DATA:POIN?"), "40")
        self.assertEqual(len(self.tixor.query_ascii_values("DATA:REM? 40")), 120)
        # On a busy machine a sweep may start late, which the scan reports; nothing else.
        while (error := self.tixor.query("SYST:ERR?")) != '0,"No error"':
            self.assertRegex(error, r'^-231,"Data questionable;the scan fell behind its timer')


class Lxi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = Service(ch0=700)

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def lxi(self, command):
        result = subprocess.run(["lxi", "scpi", "--raw", "--address", "127.0.0.1", "--port", str(self.service.port),
                                 "--timeout", "20", command], capture_output=True, text=True, timeout=60,
                                env=environment())
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def test_raw_mode(self):
        self.assertEqual(self.lxi("*IDN?"), IDN)
        self.assertEqual(self.lxi("MEAS:VOLT:RAW? (@0)"), "700")
        self.assertEqual(self.lxi("ROUT:CLOS (@2);*OPC?"), "1")
        self.assertEqual(self.lxi("ROUT:CLOS? (@0:3)"), "0,0,1,0", "the relay survives the lxi run that closed it")
        self.assertEqual(self.lxi("ROUT:OPEN (@2);ROUT:CLOS? (@2)"), "0")


if __name__ == "__main__":
    unittest.main()
