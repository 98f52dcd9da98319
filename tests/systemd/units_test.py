"""The systemd units of tixor serve: systemd-analyze's verify and security verdicts, the files
`make install` puts under the prefix, and the service run the way tixor.service runs it, its
system calls, memory mappings, sockets and files checked against the unit's sandbox."""

import os
import re
import shutil
import socket
import subprocess
import unittest

from systemdtest import (NOBODY, TIMEOUT, TIXOR, Launch, Notifications, children, environment, folder,
                         listening, namespaces_available, served, tcpclient, text, unixclient, worker)

HERE = os.path.dirname(os.path.abspath(__file__))
UNITS = os.path.join(HERE, "..", "..", "systemd")
README = os.path.join(HERE, "..", "..", "README.md")
MOST_EXPOSURE = 1.5


def configured(where, bindir):
    """The two units in `where`, tixor.service's ExecStart naming bindir's tixor."""
    shutil.copy(os.path.join(UNITS, "tixor.socket"), where)
    with open(os.path.join(where, "tixor.service"), "w") as service:
        service.write(text(os.path.join(UNITS, "tixor.service.in")).replace("@bindir@", bindir))
    return os.path.join(where, "tixor.service")


def settings(path, name):
    """Every value of one setting of a unit file, in order."""
    return [line.split("=", 1)[1].strip() for line in text(path).splitlines() if line.startswith(name + "=")]


def analyze(*arguments, cwd=None):
    return subprocess.run(["systemd-analyze", "--no-pager", *arguments], capture_output=True, text=True, cwd=cwd,
                          timeout=TIMEOUT)


@unittest.skipIf(shutil.which("systemd-analyze") is None, "needs systemd-analyze (make setup)")
class Analyze(unittest.TestCase):
    def setUp(self):
        self.folder = folder(self)
        self.service = configured(self.folder, os.path.dirname(TIXOR))

    def test_verify_passes_on_both_units(self):
        result = analyze("verify", "--man=no", "tixor.socket", "tixor.service", cwd=self.folder)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_security_exposure_is_at_most_1_5_and_the_readme_gives_it_with_each_point_left(self):
        result = analyze("security", "--offline=true", "tixor.service", cwd=self.folder)
        found = re.search(r"Overall exposure level for tixor\.service: (\d+\.\d)", result.stdout)
        self.assertIsNotNone(found, result.stdout + result.stderr)
        exposure = float(found.group(1))
        self.assertLessEqual(exposure, MOST_EXPOSURE, result.stdout)
        readme = text(README)
        section = readme[readme.index("### The service under systemd"):]
        section = section[:section.index("\n## ")]
        self.assertIn("exposure level of %s" % found.group(1), section)
        # Every point that is not fully met, by its setting, with the README's reason.
        left = re.findall(r"^✗ (\S+?)=", result.stdout, re.M)
        self.assertTrue(left)
        for name in left:
            self.assertRegex(section, r"`%s=" % re.escape(name), "the README says nothing of " + name)


@unittest.skipIf(shutil.which("systemd-sysusers") is None, "needs systemd-sysusers (make setup)")
class Install(unittest.TestCase):
    def test_make_install_puts_the_units_the_account_and_the_udev_rule_under_the_prefix(self):
        # The install script of systemd/ alone: the whole tree's would rewrite the files that
        # other tests install at the same time.
        stage = folder(self)
        prefix = "/opt/tixor-test"
        script = os.path.join(os.environ["LXTIXOR_BUILD"], "systemd", "cmake_install.cmake")
        result = subprocess.run(["cmake", "-DCMAKE_INSTALL_PREFIX=" + prefix, "-P", script],
                                env=dict(environment(), DESTDIR=stage), capture_output=True, text=True,
                                timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        root = stage + prefix
        for path in ("lib/systemd/system/tixor.socket", "lib/systemd/system/tixor.service", "lib/sysusers.d/tixor.conf",
                     "lib/udev/rules.d/60-tixor.rules"):
            self.assertTrue(os.path.isfile(os.path.join(root, path)), path)
        installed = os.path.join(root, "lib/systemd/system/tixor.service")
        self.assertEqual(settings(installed, "ExecStart"), [prefix + "/bin/tixor serve"])
        self.assertEqual(text(installed), text(configured(folder(self), prefix + "/bin")))
        self.assertEqual(text(os.path.join(root, "lib/systemd/system/tixor.socket")),
                         text(os.path.join(UNITS, "tixor.socket")))
        # systemd-sysusers makes the account from it, here in a scratch root of its own.
        accounts = folder(self)
        os.mkdir(os.path.join(accounts, "etc"))
        result = subprocess.run(["systemd-sysusers", "--root=" + accounts, os.path.join(root, "lib/sysusers.d/tixor.conf")],
                                capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(text(os.path.join(accounts, "etc/passwd")), r"(?m)^tixor:x:(\d+):\1:")
        self.assertRegex(text(os.path.join(accounts, "etc/group")), r"(?m)^tixor:x:\d+:$")


# --- The sandbox, as the service meets it -------------------------------------------------

def syscallgroups():
    """systemd's named groups of system calls, each with its members (groups unexpanded)."""
    result = analyze("syscall-filter")
    groups, current = {}, None
    for line in result.stdout.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), set())
        elif line.strip() and not line.strip().startswith("#") and current is not None:
            current.add(line.strip())
    return groups


def expand(names, groups):
    out = set()
    for name in names:
        out |= expand(groups[name], groups) if name.startswith("@") else {name}
    return out


def allowedcalls(unit):
    """The system calls SystemCallFilter= lets through: an allow list first, then lists that
    take calls out (~) or put them back."""
    groups = syscallgroups()
    allowed = None
    for value in settings(unit, "SystemCallFilter"):
        deny = value.startswith("~")
        names = expand(value.lstrip("~").split(), groups)
        if allowed is None:
            assert not deny, "the unit's filter starts with an allow list"
            allowed = names
        else:
            allowed = allowed - names if deny else allowed | names
    return allowed


CALL = re.compile(r"^(\d+) +(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*)$")


def calls(trace):
    """The system calls of a strace -f log made under the unit's sandbox: those of every
    process from its execve of tixor on, and all of those it starts. Yields (pid, name,
    arguments and result as strace prints them), a call cut by another process's line
    joined again."""
    whole, pending = [], {}
    for line in text(trace).splitlines():
        found = CALL.match(line)
        if not found:
            continue
        pid, rest = int(found.group(1)), found.group(4)
        if found.group(2):  # <... name resumed>
            index = pending.pop(pid, None)
            if index is not None:
                whole[index][2] += rest
            continue
        if rest.endswith(" <unfinished ...>"):
            pending[pid] = len(whole)
            rest = rest[:-len(" <unfinished ...>")]
        whole.append([pid, found.group(3), rest])

    parents, execs = {}, {}
    for index, (pid, name, rest) in enumerate(whole):
        result = re.search(r"= (\d+)$", rest)
        if name in ("clone", "clone3", "fork", "vfork") and result:
            parents[int(result.group(1))] = (pid, index)
        if name == "execve" and rest.startswith('"') and rest.split('"')[1] in (TIXOR, "/proc/self/exe") and \
                rest.endswith("= 0"):
            execs.setdefault(pid, index)

    def since(pid):
        """Where the sandbox begins for a process: all of it when its parent was inside."""
        if pid in parents:
            parent, index = parents[pid]
            start = since(parent)
            if start is not None and start < index:
                return -1
        return execs.get(pid)

    for index, (pid, name, rest) in enumerate(whole):
        start = since(pid)
        if start is not None and index >= start:
            yield pid, name, rest


def opened(name, rest):
    """The path and flags of an open, or None."""
    found = re.match(r'(?:AT_FDCWD, )?"([^"]*)", ([A-Z_|]+)', rest) if name in ("open", "openat") else None
    return (found.group(1), found.group(2).split("|")) if found else None


DEVICES = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty", "/dev/ptmx", "/dev/port"}


class Sandbox(unittest.TestCase):
    """tixor serve started as tixor.service starts it: in private mount and user namespaces
    with a plain file as /dev/port, as a user of its own with CAP_SYS_RAWIO ambient and alone
    in the bounding set and no-new-privileges (setpriv does what User=, AmbientCapabilities=,
    CapabilityBoundingSet= and NoNewPrivileges= do), its sockets handed in and its readiness
    told to a notification socket, under strace. Then every system call of the service and
    its workers must be one the unit's filter lets through, and what they open, map and
    connect must fit the unit's other settings."""

    def setUp(self):
        reason = namespaces_available()
        if reason or shutil.which("strace") is None or shutil.which("setpriv") is None:
            self.skipTest(reason or "needs strace and setpriv (make setup)")
        if shutil.which("systemd-analyze") is None:
            self.skipTest("needs systemd-analyze (make setup)")

    def test_the_service_run_as_the_unit_runs_it_stays_within_the_units_sandbox(self):
        where = folder(self)
        unit = configured(where, os.path.dirname(TIXOR))
        port = os.path.join(where, "port")
        with open(port, "wb") as file:
            file.write(bytes(65536))
        os.chown(port, 0, NOBODY)
        os.chmod(port, 0o660)
        notifications = Notifications(where)
        self.addCleanup(notifications.close)
        path = os.path.join(where, "tixor.sock")
        unix = listening(self, socket.AF_UNIX, path)
        os.chmod(path, 0o666)
        tcp = listening(self, socket.AF_INET, ("127.0.0.1", 0))
        trace = os.path.join(where, "trace")
        # LISTEN_PID is the pid of the shell that strace starts, which becomes the service.
        argv = [shutil.which("strace"), "-f", "-s", "4096", "-o", trace, "-e", "signal=none", "--",
                "/bin/sh", "-c", 'LISTEN_PID=$$ exec "$@"', "sh",
                shutil.which("setpriv"), "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                "--inh-caps=+sys_rawio", "--ambient-caps=+sys_rawio", "--bounding-set=-all,+sys_rawio",
                "--no-new-privs", "--", TIXOR, "serve"]
        # Stands for the interface's lock file under the unit, in a folder that every user
        # may write to, as /run/lock.
        lock = os.path.join(folder(self, 0o1777), "tixor.lock")
        tracer = Launch(argv, environment(NOTIFY_SOCKET=notifications.path, TIXOR_LOCK_FILE=lock),
                        os.path.join(where, "log"),
                        handed=[unix, tcp], names="scpi:scpi", namespace=True, portfile=port)
        self.addCleanup(tracer.kill)
        notifications.wait("READY=1")
        service = children(tracer.pid)[0]
        self.assertEqual(served(notifications)["tcp"], ["127.0.0.1:%d" % tcp.getsockname()[1]])

        # A session that takes every path of the service: both sockets, readings, relays, a
        # scan, a worker killed and started again, SIGTERM.
        client, remote = unixclient(path), tcpclient("127.0.0.1:%d" % tcp.getsockname()[1])
        self.addCleanup(client.close)
        self.addCleanup(remote.close)
        self.assertRegex(remote.query("*IDN?"), r"^lxtixor,")
        self.assertEqual(len(client.query("MEAS:VOLT? (@0,1)").split(",")), 2)
        self.assertEqual(client.query("ROUT:CLOS (@0,3);*OPC?"), "1")
        self.assertTrue(remote.query("CONF:VOLT (@0);:TRIG:COUN 3;:READ?"))
        self.assertEqual(remote.query("SYST:ERR?"), '0,"No error"')
        first = worker(service)
        os.kill(first, 9)
        worker(service, other=first)
        self.assertEqual(client.query("ROUT:CLOS? (@0,1)"), "1,0")
        answer = remote.query("MEAS:VOLT:RAW? (@1)")
        self.assertTrue(answer.isdigit(), (answer, remote.errors(), tracer.logtext()))
        os.kill(service, 15)
        self.assertEqual(tracer.wait(), 0, tracer.logtext())
        notifications.wait("STOPPING=1")

        made = list(calls(trace))
        self.assertGreater(len({pid for pid, _, _ in made}), 2, "the service and two workers are in the trace")
        allowed = allowedcalls(unit)
        writable = ["/dev/port", "/dev/null"] + " ".join(settings(unit, "ReadWritePaths")).split()
        self.assertEqual(sorted({name for _, name, _ in made} - allowed), [], "calls outside SystemCallFilter=")
        for pid, name, rest in made:
            call = "%d %s(%s" % (pid, name, rest)
            if name in ("mmap", "mmap2"):
                self.assertFalse("PROT_WRITE" in rest and "PROT_EXEC" in rest, "MemoryDenyWriteExecute=: " + call)
            if name in ("mprotect", "pkey_mprotect"):
                self.assertNotIn("PROT_EXEC", rest, "MemoryDenyWriteExecute=: " + call)
            if name == "socket":
                self.assertTrue(rest.startswith("AF_UNIX,"), "RestrictAddressFamilies=AF_UNIX: " + call)
            found = opened(name, rest)
            if found:
                target, flags = found
                if target.startswith("/dev/"):
                    self.assertIn(target, DEVICES, "DevicePolicy=closed: " + call)
                if {"O_WRONLY", "O_RDWR", "O_CREAT"} & set(flags):
                    place = "/run/lock/tixor.lock" if target == lock else target
                    self.assertTrue(any(place == path or place.startswith(path.rstrip("/") + "/") for path in writable),
                                    "ProtectSystem=strict without ReadWritePaths= for it: " + call)
                if target.startswith("/proc/"):
                    self.assertRegex(target, r"^/proc/(self|thread-self|\d+)(/|$)", "ProcSubset=pid: " + call)
            for home in ('"/home/', '"/root/'):
                self.assertNotIn(home, rest, "ProtectHome=: " + call)
        opens = [opened(name, rest) for _, name, rest in made if opened(name, rest)]
        self.assertTrue(any(target == "/dev/port" and "O_RDWR" in flags for target, flags in opens),
                        "the workers opened the port")


if __name__ == "__main__":
    unittest.main()
