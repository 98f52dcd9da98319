"""The library, the tool and their checks on a real kernel: what the guest PC's init reported
(guest/init.c) and what QEMU traced of its parallel port, from the one boot of kernel.boot.

Environment: GUEST_RUN (the boot's output folder), GUEST_SOURCE (guest/, for boot.py),
GUEST_HOST and TIXOR (the guest's host and the tool, as built here), TIXORSIM (the simulator,
to replay each check's calls here for the traffic it must give); for the driver's own tests,
GUEST_KERNEL, GUEST_INITRAMFS and GUEST_PORT_MODEL (what kernel.boot boots).
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ["GUEST_SOURCE"])
import boot  # noqa: E402

RUN = os.environ["GUEST_RUN"]
PROGRAMS = {"/bin/host": os.environ["GUEST_HOST"], "/bin/tixor": os.environ["TIXOR"]}
DATA, STATUS = 0, 1  # port offsets from 0x378 in QEMU's trace

_loaded = {}


def report():
    if "report" not in _loaded:
        _loaded["report"] = boot.readreport(RUN)
        _loaded["trace"] = boot.readtrace(RUN)
    return _loaded["report"]


def trace(run):
    report()
    return _loaded["trace"].get(run.number, [])


def check(name):
    runs = report().runs
    if name not in runs:
        raise AssertionError("the guest did not run the check %s (it ran %s)" % (name, ", ".join(runs)))
    return runs[name]


def inputs(run):
    event = report().before(run, "inputs")
    return event[1] if event else (0, 0)


def comparable(accesses):
    # QEMU's port shows bit 0 of the status register as its own EPP time-out flag (0 here);
    # the simulator's port shows the unused line high. Everything else must be the same.
    return [(kind, offset, value & 0xFE if offset == STATUS else value) for kind, offset, value in accesses]


def simulated(run):
    """The port traffic of the check's command run here on the simulator, the data register
    at power-on and the converter inputs as the check found them on the guest."""
    accesses = trace(run)
    if not accesses or accesses[0][:2] != ("R", DATA):
        raise AssertionError("%s: the guest's traffic does not start with a read of the data register: %s"
                             % (run.name, accesses[:4]))
    first, second = inputs(run)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "trace")
        # The tool's lock on the interface goes into the same private folder.
        settings = dict(os.environ, LD_PRELOAD=os.environ["TIXORSIM"], TIXOR_SIM_TRACE=path,
                        TIXOR_SIM_DATA=str(accesses[0][2]), TIXOR_SIM_CH0=str(first), TIXOR_SIM_CH1=str(second),
                        TIXOR_LOCK_FILE=os.path.join(folder, "tixor.lock"))
        done = subprocess.run([PROGRAMS[run.command[0]]] + run.command[1:], env=settings, capture_output=True,
                              timeout=60)
        if done.returncode != 0:
            raise AssertionError("%s on the simulator: exit status %d, %r" % (run.name, done.returncode, done.stderr))
        with open(path) as file:
            lines = [line.split() for line in file if line.strip()]
    return [(kind, int(port) - 888, int(value, 16)) for kind, port, value in lines]


class Traffic(unittest.TestCase):
    """The library's accesses as QEMU saw the guest make them."""

    def test_startup_reads_the_data_register_then_writes_the_initial_levels(self):
        run = check("traffic.startup")
        self.assertEqual(run.status, "exit 0", run)
        latch = int(report().before(run, "note", "latch")[2], 16)
        accesses = trace(run)
        self.assertEqual(len(accesses), 2, accesses)
        self.assertEqual(accesses[0], ("R", DATA, latch), "the start-up reads the value the latch holds")
        self.assertEqual(accesses[1][:2], ("W", DATA))
        self.assertEqual(comparable(accesses), comparable(simulated(run)))

    def test_a_converter_read_is_43_accesses(self):
        run = check("traffic.read")
        self.assertEqual(run.out, b"ea(0)=%d\n" % inputs(run)[0])
        accesses = trace(run)
        self.assertEqual(len(accesses), 2 + 43, accesses)
        self.assertEqual(comparable(accesses), comparable(simulated(run)))

    def test_a_relay_switch_is_two_accesses(self):
        run = check("traffic.relays")
        self.assertEqual(run.out, b"sb(0,1)=1\nsb(2,1)=201\n")
        accesses = trace(run)
        self.assertEqual(len(accesses), 2 + 2 + 2, accesses)
        self.assertEqual([access[:2] for access in accesses[2:]], [("R", DATA), ("W", DATA)] * 2)
        self.assertEqual(comparable(accesses), comparable(simulated(run)))

    def test_the_relay_lines_read_back_from_the_data_register(self):
        switched = trace(check("traffic.relays"))
        found = trace(check("traffic.readback"))[0]
        self.assertEqual(found, ("R", DATA, switched[-1][2]), "the next load finds the latch as the switch left it")
        self.assertEqual(found[2] & 0x0F, 0b0101, "relays 0 and 2 on, 1 and 3 off")

    def test_the_actions(self):
        run = check("traffic.actions")
        self.assertEqual(run.status, "exit 0", run)
        self.assertEqual(comparable(trace(run)), comparable(simulated(run)))

    def test_every_check_that_reached_the_port_made_the_traffic_it_makes_on_the_simulator(self):
        replayed = 0
        for run in report().runs.values():
            if trace(run) and (run.command[0] == "/bin/host" or run.command[:2] == ["/bin/tixor", "read"]):
                with self.subTest(run.name):
                    self.assertEqual(comparable(trace(run)), comparable(simulated(run)))
                replayed += 1
        self.assertGreaterEqual(replayed, 15)


ADDRESS = "[0-9A-F]{8}"


def libraryreport(message, code):
    """The library's report of a failed start-up at load, then of the call that follows."""
    return re.compile(re.escape("Exception EInOutError dans le module liblxtixor.so dans ") + ADDRESS +
                      re.escape(".\n%s\n" % message) + re.escape("Runtime error %3d at " % code) + ADDRESS + "\n")


TOOLHEAD = "tixor: the port device /dev/port cannot be opened for reading and writing: "
TOOLTAIL = "  To try tixor without the interface, run it on the simulator: tixor --sim COMMAND.\n"
# After a right that the user lacks: the service, which holds it for them.
SERVICEHINT = ("  Or let the service own the interface (sudo systemctl enable --now tixor.socket, or sudo tixor\n"
               "  serve), with this user in its group (tixor): tixor then goes through it, and needs neither.\n")


class Permissions(unittest.TestCase):
    """The kernel's rules for /dev/port, as the library reports them and the tool explains them."""

    def assertLibraryRefused(self, name, message, code):
        run = check(name)
        self.assertEqual(run.status, "exit %d" % code, run)
        self.assertEqual(run.out, b"")
        self.assertRegex(run.err.decode("utf-8"), libraryreport(message, code))
        self.assertEqual(trace(run), [], "a refused open reaches no port")

    def assertToolExplained(self, name, explanation, tail=TOOLTAIL):
        run = check(name)
        self.assertEqual(run.status, "exit 3", run)
        self.assertEqual(run.out, b"")
        self.assertEqual(run.err.decode("utf-8"), TOOLHEAD + explanation + tail)
        self.assertEqual(trace(run), [])

    def test_mode_0600_refuses_another_user(self):
        self.assertEqual(report().before(check("permissions.0600.library"), "note", "mode")[2], "0600")
        self.assertLibraryRefused("permissions.0600.library", "Erreur E/S 13.", 13)
        self.assertToolExplained(
            "permissions.0600.tool",
            "Permission denied (EACCES).\n"
            "  The file permissions of /dev/port do not let this user open it for reading and writing\n"
            "  (normally it belongs to root, mode 0640). Run tixor as root (sudo tixor ...).\n", TOOLTAIL + SERVICEHINT)

    def test_mode_0666_without_cap_sys_rawio(self):
        self.assertEqual(report().before(check("permissions.0666.library"), "note", "mode")[2], "0666")
        self.assertLibraryRefused("permissions.0666.library", "Erreur E/S 1.", 1)
        self.assertToolExplained(
            "permissions.0666.tool",
            "Operation not permitted (EPERM).\n"
            "  Opening /dev/port takes the capability CAP_SYS_RAWIO, which this process does not have.\n"
            "  Run tixor as root (sudo tixor ...), or give the program the capability:\n"
            "  sudo setcap cap_sys_rawio+ep \"$(command -v tixor)\".\n"
            "  The loader then ignores the library path relative to the program: unless the library is\n"
            "  in one of the loader's own folders (/usr/lib/i386-linux-gnu, or /usr/local/lib/i386-linux-gnu\n"
            "  after ldconfig), tixor needs --library with its full path:\n"
            "  tixor --library /lib/i386-linux-gnu/liblxtixor.so COMMAND.\n", TOOLTAIL + SERVICEHINT)

    def test_the_same_user_with_ambient_cap_sys_rawio(self):
        library, tool = check("permissions.rawio.library"), check("permissions.rawio.tool")
        first, second = inputs(library)
        self.assertEqual((library.status, library.out, library.err),
                         ("exit 0", b"ea(0)=%d\nea(1)=%d\n" % (first, second), b""))
        self.assertEqual((tool.status, tool.err), ("exit 0", b""))
        self.assertEqual(tool.out.decode(), "0\t%d\t%r\n1\t%d\t%r\n" % (first, first * 5 / 1024, second, second * 5 / 1024))

    def test_kernel_lockdown_refuses_root(self):
        self.assertEqual(report().notes("lockdown"), ["[none] integrity confidentiality",
                                                      "none [integrity] confidentiality"])
        self.assertLibraryRefused("lockdown.library", "Erreur E/S 1.", 1)
        self.assertToolExplained(
            "lockdown.tool",
            "Operation not permitted (EPERM).\n"
            "  The kernel is locked down (mode \"integrity\" in /sys/kernel/security/lockdown), as it is\n"
            "  when the machine starts with Secure Boot: it refuses /dev/port even to root.\n"
            "  Turn Secure Boot off in the firmware set-up, or start a kernel without lockdown, to use\n"
            "  the interface.\n")

    def test_no_device_node(self):
        self.assertLibraryRefused("nodevice.library", "Fichier introuvable.", 2)
        self.assertToolExplained(
            "nodevice.tool",
            "No such file or directory (ENOENT).\n"
            "  This system has no /dev/port: its kernel is built without the port device, or this is a\n"
            "  container or virtual machine that does not offer it.\n"
            "  Run tixor on the PC that carries the interface, with a kernel that has /dev/port.\n")


class Descriptors(unittest.TestCase):
    """The library's descriptors of /dev/port on the real device."""

    def test_none_is_left_open_after_calls(self):
        run = check("descriptors.after")
        self.assertEqual(run.status, "exit 0", run)
        lines = run.out.decode().splitlines()
        self.assertEqual((lines[0], lines[-1]), ("portfds=0", "portfds=0"), run)
        self.assertEqual(len(lines), 7, "every call ran")

    def test_none_is_inherited_across_exec_during_an_access(self):
        run = check("descriptors.exec")
        self.assertEqual(run.status, "exit 0", run)
        self.assertRegex(run.out.decode(), r"\Aduring access: fd \d+ close-on-exec=1\nportfds=0\nea\(0\)=\d+\n"
                                           r"portfds=0\n\Z")


PAIRS = [(0, 1023), (1, 682), (512, 512), (682, 1), (1023, 0)]


class Counts(unittest.TestCase):
    """Chosen counts on both channels, from the port model behind QEMU's pass-through port,
    through the library and through tixor read."""

    def test_the_library_reads_each_count(self):
        for first, second in PAIRS:
            with self.subTest(counts=(first, second)):
                run = check("counts.%d.%d.library" % (first, second))
                self.assertEqual(inputs(run), (first, second))
                self.assertEqual((run.status, run.err), ("exit 0", b""))
                self.assertEqual(run.out.decode(), "ea(0)=%d\nea(1)=%d\nead(0)=%.10g\nead(1)=%.10g\n"
                                 % (first, second, first * 5 / 1024, second * 5 / 1024))

    def test_tixor_read_reads_each_count(self):
        for first, second in PAIRS:
            with self.subTest(counts=(first, second)):
                run = check("counts.%d.%d.tool" % (first, second))
                self.assertEqual((run.status, run.err), ("exit 0", b""))
                self.assertEqual(run.out.decode(), "0\t%d\t%r\n1\t%d\t%r\n"
                                 % (first, first * 5 / 1024, second, second * 5 / 1024))


class Service(unittest.TestCase):
    """tixor serve in the guest, run by root on its default Unix socket, and clients on it."""

    IDN = r"lxtixor,TIXOR en LPT1:,0,\d+\.\d+\.\d+"

    def answers(self, name):
        run = check(name)
        self.assertEqual((run.status, run.err), ("exit 0", b""), run)
        return run.out.decode("utf-8").split("\n")[:-1]

    def test_a_session_identifies_reads_and_switches(self):
        first, second = inputs(check("service.session"))
        answers = self.answers("service.session")
        self.assertRegex(answers[0], r"\A%s\Z" % self.IDN)
        self.assertEqual(answers[1:], ["%d,%d" % (first, second), "%r,%r" % (first * 5 / 1024, second * 5 / 1024),
                                       "0,1,0,1", '0,"No error"'])

    def test_a_user_without_any_right_to_the_port_reads_through_the_service(self):
        run = check("service.user")
        self.assertEqual(report().before(run, "note", "mode")[2], "0600")
        self.assertEqual(self.answers("service.user"), ["%d,%d" % inputs(run), "0,1,0,1", '0,"No error"'])
        self.assertEqual(len(trace(run)), 2 * 43, "the worker made the two converter reads")

    def test_the_tool_of_that_user_goes_through_the_service_and_keeps_the_relays(self):
        run = check("service.tool.relay")
        self.assertEqual(self.answers("service.tool.relay"), ["0\ton"])
        self.assertEqual([access[:2] for access in trace(run)], [("R", DATA), ("W", DATA)], "the worker's one switch")
        self.assertEqual(trace(run)[1][2] & 0x0F, 0b1011, "relays 1 and 3 of the session kept, 0 on")
        relays = check("service.tool.relays")
        self.assertEqual((relays.status, relays.out.decode()), ("exit 0", "0\ton\n1\ton\n2\toff\n3\ton\n"))
        self.assertEqual(relays.err.decode(), "tixor: the relays as the service at /run/tixor/tixor.sock keeps them for "
                                              "all its clients\n")
        self.assertEqual(trace(relays), [], "the states are the service's record")
        self.assertEqual(self.answers("service.tool.off"), ["0\toff"])

    def test_a_port_device_that_goes_away_ends_the_worker_not_the_service(self):
        gone = self.answers("service.portgone")
        report = r'Exception EInOutError dans le module liblxtixor.so dans %s. Fichier introuvable."\Z' % ADDRESS
        self.assertEqual(gone[0], "9.91E37")
        self.assertRegex(gone[1], r'\A-240,"Hardware error;' + report, "the worker ended inside the read")
        self.assertEqual(gone[2], "1")
        self.assertRegex(gone[3], r'\A-241,"Hardware missing;' + report, "a new worker found no device")
        self.assertRegex(gone[4], r"\A%s\Z" % self.IDN)
        back = check("service.portback")
        self.assertEqual(self.answers("service.portback"),
                         ["0", "%d,%d" % inputs(back), "0,1,0,1", '0,"No error"'], "a new worker, the relays kept")

    def test_sigterm_stops_the_service(self):
        run = check("service.serve")
        self.assertEqual(run.status, "exit 0", run)
        log = run.err.decode("utf-8")
        self.assertRegex(log, r"tixor serve: worker \d+: Fichier introuvable.\ntixor serve: worker \d+ ended "
                              r"\(status 1\)\ntixor serve: worker \d+ started\n")
        self.assertTrue(log.endswith("tixor serve: stopped\n"), log)


class Guest(unittest.TestCase):
    """The boot itself: the kernel it ran, every check finished by itself."""

    def test_every_check_ended_by_itself(self):
        runs = report().runs.values()
        self.assertGreaterEqual(len(runs), 32)
        self.assertEqual([run.name for run in runs if not run.status.startswith("exit ")], [])
        self.assertEqual(report().notes("service-ready"), ["yes"])
        self.assertEqual(report().notes("kernel")[0].split("-")[-1], "amd64")


class Driver(unittest.TestCase):
    """guest/boot.py itself: a guest that does not finish, or cannot start, fails the boot with
    a message that says why, and never hangs."""

    def boot(self, **changes):
        with tempfile.TemporaryDirectory() as folder:
            settings = dict(kernel=os.environ["GUEST_KERNEL"], initrd=os.environ["GUEST_INITRAMFS"],
                            model=os.environ["GUEST_PORT_MODEL"], timeout="120")
            settings.update(changes)
            done = subprocess.run([sys.executable, os.path.join(os.environ["GUEST_SOURCE"], "boot.py"),
                                   "--kernel", settings["kernel"], "--initrd", settings["initrd"],
                                   "--port-model", settings["model"], "--output", folder,
                                   "--timeout", settings["timeout"]], capture_output=True, text=True, timeout=200)
        return done.returncode, done.stderr

    def test_a_guest_that_does_not_power_off_in_time_is_stopped(self):
        status, said = self.boot(timeout="1")
        self.assertEqual(status, 1, said)
        self.assertTrue(said.startswith("guest: the guest did not power off within 1 s; the console's last lines:\n"),
                        said)

    def test_a_missing_part_is_named(self):
        for part, hint in (("kernel", "run 'make setup'"), ("initrd", "run 'make'"), ("model", "run 'make'")):
            with self.subTest(part):
                status, said = self.boot(**{part: "/nonexistent/" + part})
                self.assertEqual(status, 1, said)
                self.assertRegex(said, r"\Aguest: no [a-z ]+ at /nonexistent/%s \(%s\)\n\Z" % (part, hint))


if __name__ == "__main__":
    unittest.main()
