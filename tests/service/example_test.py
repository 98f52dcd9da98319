"""examples/readswitch.py, the SCPI client example, run as its comment says against the
service on the simulator, over either socket."""

import os
import subprocess
import sys
import unittest

from servicetest import Service, TIMEOUT

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "readswitch.py")
OUTPUT = "TIXOR en LPT1:\ninput 0: 2.500 V\ninput 1: 1.250 V\nrelay 0 closed, reads back 1\n"


class Example(unittest.TestCase):
    def test_readswitch_over_the_unix_socket_and_tcp(self):
        service = Service(ch0=512, ch1=256)
        try:
            for address in (service.socket, "127.0.0.1:%d" % service.port):
                with self.subTest(address=address):
                    run = subprocess.run([sys.executable, EXAMPLE, address], capture_output=True, text=True,
                                         timeout=TIMEOUT)
                    self.assertEqual((run.returncode, run.stdout, run.stderr), (0, OUTPUT, ""))
                    self.assertEqual(service.query("ROUT:CLOS? (@0:3)"), "1,0,0,0", "the relay stays closed")
                    service.query("ROUT:OPEN:ALL;*OPC?")
        finally:
            service.close()


if __name__ == "__main__":
    unittest.main()
