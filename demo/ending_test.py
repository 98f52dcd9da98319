"""The demo's service ends with the demo, however the script ends: here a query fails (socat,
replaced by a stub that fails) and set -e stops the script half-way.

Usage: ending_test.py BUILD_DIR"""

import os
import signal
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv.pop(1))
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.sh")


def started_in(folder):
    """The processes whose command line names something in `folder` (the service names its
    socket there)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if folder.encode() in cmdline.read():
                    found.append(int(entry))
        except (OSError, ValueError):
            pass
    return found


class Ending(unittest.TestCase):
    def test_a_failing_command_ends_the_service_too(self):
        with tempfile.TemporaryDirectory(prefix="tixor-demo-test-") as scratch:
            stubs, output = os.path.join(scratch, "bin"), os.path.join(scratch, "output")
            os.mkdir(stubs)
            with open(os.path.join(stubs, "socat"), "w") as stub:
                stub.write("#!/bin/sh\nexit 1\n")
            os.chmod(os.path.join(stubs, "socat"), 0o755)
            env = dict(os.environ, PATH=stubs + ":" + os.environ["PATH"], TIXOR_DEMO_OUTPUT=output)
            try:
                # Into a file, not a pipe: a service left running would keep a pipe open.
                with open(os.path.join(scratch, "demo.log"), "w+") as log:
                    run = subprocess.run(["sh", DEMO, BUILD], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, timeout=100)
                    log.seek(0)
                    self.assertNotEqual(run.returncode, 0, log.read())
                with open(os.path.join(output, "serve.ready")) as ready:
                    self.assertIn("ready", ready.read().split(), "the service never got ready")
                self.assertEqual(started_in(output), [], "the service outlived the demo")
                self.assertFalse(os.path.exists(os.path.join(output, "tixor.sock")))
            finally:
                for pid in started_in(output):
                    os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
