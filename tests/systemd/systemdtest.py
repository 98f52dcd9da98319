"""What the tests of tixor serve on a real system share: the service started the way a
service manager starts it (listening sockets handed in from descriptor 3 with LISTEN_FDS,
a notification socket of the test's own), optionally inside private user and mount
namespaces with a plain file for /dev/port, and readers of /proc for what the running
processes hold. Everything has a timeout.

TIXOR (the tool) comes from the environment that ctest sets."""

import ctypes
import fcntl
import os
import re
import select
import shutil
import signal
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from servicetest import Client  # noqa: E402  (the plain SCPI client of the service's tests)

TIXOR = os.environ["TIXOR"]
TIMEOUT = 30
RAWIO = 1 << 17  # CAP_SYS_RAWIO
NOBODY = 65534   # nobody and nogroup on Debian
MANAGER = ("LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES", "NOTIFY_SOCKET", "WATCHDOG_PID", "WATCHDOG_USEC")

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_BIND, MS_MOVE, MS_REC, MS_PRIVATE = 4096, 8192, 16384, 1 << 18
libc = ctypes.CDLL(None, use_errno=True)


def environment(**settings):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TIXOR_SIM_") and k not in ("LD_PRELOAD", "TIXOR_SOCKET") + MANAGER}
    env.update({k: str(v) for k, v in settings.items()})
    return env


def folder(test, mode=0o755):
    """A private folder that the test removes at its end; `mode` lets a service that runs as
    another user reach the sockets in it."""
    path = tempfile.mkdtemp(prefix="tixor-systemd-")
    os.chmod(path, mode)
    test.addCleanup(shutil.rmtree, path, True)
    return path


def listening(test, family, address):
    """A listening socket that the test closes at its end."""
    sock = socket.socket(family, socket.SOCK_STREAM)
    test.addCleanup(sock.close)
    sock.bind(address)
    sock.listen(16)
    return sock


def text(path):
    with open(path, errors="replace") as file:
        return file.read()


class Notifications:
    """The test's own NOTIFY_SOCKET: a datagram socket that anybody may send to."""

    def __init__(self, where):
        self.path = os.path.join(where, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        os.chmod(self.path, 0o666)
        self.received = []

    def wait(self, state, timeout=TIMEOUT):
        """Every message until one that holds the line `state` (such as READY=1)."""
        deadline = time.monotonic() + timeout
        while not any(state in message.split("\n") for message in self.received):
            ready, _, _ = select.select([self.sock], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise AssertionError("no %s within %d s; had %r" % (state, timeout, self.received))
            self.received.append(self.sock.recv(4096).decode())
        return self.received

    def close(self):
        self.sock.close()


def check(result, what):
    if result != 0:
        code = ctypes.get_errno()
        raise OSError(code, "%s: %s" % (what, os.strerror(code)))


def privatedev(portfile):
    """In a fresh mount namespace: a private tmpfs on /dev with /dev/null (the machine's)
    and /dev/port (the plain file `portfile`). The machine's /dev is never written."""
    check(libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), "making / private")
    staging = tempfile.mkdtemp(prefix="tixor-dev-")
    check(libc.mount(b"tmpfs", staging.encode(), b"tmpfs", 0, b"mode=0755,size=64k"), "tmpfs")
    for name, source in (("null", "/dev/null"), ("port", portfile)):
        target = os.path.join(staging, name)
        open(target, "w").close()
        check(libc.mount(source.encode(), target.encode(), None, MS_BIND, None), "binding " + source)
    check(libc.mount(staging.encode(), b"/dev", None, MS_MOVE, None), "moving the tmpfs onto /dev")


def privaterun():
    """In the process's own mount namespace: an empty tmpfs on /run, for the default socket."""
    check(libc.mount(b"tmpfs", b"/run", b"tmpfs", 0, b"mode=0755,size=64k"), "tmpfs on /run")


class Launch:
    """A program started the way a service manager starts a service: `handed` listening
    sockets at descriptors 3, 4, ... with LISTEN_PID, LISTEN_FDS and (unless None) `names`
    as LISTEN_FDNAMES; standard output and error in `log`. With `namespace`, it runs in
    user and mount namespaces of its own (the machine's users mapped one to one, so that its
    capabilities reach nothing outside) with `portfile` as /dev/port, an empty /run with
    `run`, and `groups` as its supplementary groups."""

    def __init__(self, argv, env, log, handed=(), names=None, listenpid=None, namespace=False, portfile=None,
                 run=False, groups=None):
        self.log = log
        env = dict(env)
        ready_r, ready_w = os.pipe()  # the child says when its namespace is made
        go_r, go_w = os.pipe()        # the parent says when the maps are written
        logfd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(ready_r)
                os.close(go_w)
                if namespace:
                    check(libc.unshare(CLONE_NEWUSER | CLONE_NEWNS), "unshare")
                    os.write(ready_w, b"u")
                    if os.read(go_r, 1) != b"g":
                        os._exit(126)
                    os.setresgid(0, 0, 0)
                    os.setresuid(0, 0, 0)
                    if portfile:
                        privatedev(portfile)
                    if run:
                        privaterun()
                if groups is not None:
                    os.setgroups(groups)
                null = os.open("/dev/null", os.O_RDONLY)
                os.dup2(null, 0)
                os.dup2(logfd, 1)
                os.dup2(logfd, 2)
                high = [fcntl.fcntl(sock.fileno(), fcntl.F_DUPFD, 100) for sock in handed]
                for i, fd in enumerate(high):
                    os.dup2(fd, 3 + i)  # inheritable
                os.closerange(3 + len(high), 4096)
                if handed:
                    env["LISTEN_PID"] = str(os.getpid() if listenpid is None else listenpid)
                    env["LISTEN_FDS"] = str(len(high))
                    if names is not None:
                        env["LISTEN_FDNAMES"] = names
                os.execve(argv[0], argv, env)
            except BaseException as error:  # noqa: B036 (the child must never return)
                os.write(2, ("launch: %s\n" % error).encode())
            os._exit(127)
        os.close(logfd)
        os.close(ready_w)
        os.close(go_r)
        self.status = None
        try:
            if namespace:
                if os.read(ready_r, 1) != b"u":
                    raise AssertionError("the child could not make its namespaces:\n" + self.logtext())
                for name, text in (("uid_map", "0 0 65536\n"), ("gid_map", "0 0 65536\n")):
                    with open("/proc/%d/%s" % (self.pid, name), "w") as mapping:
                        mapping.write(text)
                os.write(go_w, b"g")
        finally:
            os.close(ready_r)
            os.close(go_w)

    def logtext(self):
        return text(self.log)

    def poll(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status

    def wait(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while self.poll() is None:
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError("still running after %d s:\n%s" % (timeout, self.logtext()))
            time.sleep(0.02)
        return self.status

    def stop(self, timeout=TIMEOUT):
        if self.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
        return self.wait(timeout)

    def kill(self):
        if self.poll() is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.status = -signal.SIGKILL


def status(pid):
    """/proc/PID/status as a dictionary of its fields' texts."""
    with open("/proc/%d/status" % pid) as text:
        return dict(line.rstrip("\n").split(":\t", 1) for line in text if ":\t" in line)


def capabilities(pid):
    """CapInh, CapPrm, CapEff, CapBnd and CapAmb as numbers."""
    fields = status(pid)
    return {name: int(fields[name], 16) for name in ("CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb")}


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as text:
            return [int(child) for child in text.read().split()]
    except FileNotFoundError:
        return []


def worker(pid, other=None, timeout=TIMEOUT):
    """The service's worker (its one child), once it is there and is not `other`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = [child for child in children(pid) if child != other]
        if found:
            return found[0]
        time.sleep(0.02)
    raise AssertionError("no worker under %d" % pid)


def descriptors(pid):
    """{fd: (what it is, its open flags)} of a process."""
    out = {}
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, name))
            with open("/proc/%d/fdinfo/%s" % (pid, name)) as info:
                flags = int(re.search(r"^flags:\s+([0-7]+)", info.read(), re.M).group(1), 8)
        except FileNotFoundError:
            continue  # closed meanwhile
        out[int(name)] = (target, flags)
    return out


def environ(pid):
    with open("/proc/%d/environ" % pid, "rb") as text:
        return [entry.decode(errors="replace") for entry in text.read().split(b"\0") if entry]


def inode(sock):
    return "socket:[%d]" % os.fstat(sock.fileno()).st_ino


def served(notifications):
    """The addresses the service says it serves on (its STATUS= line), by kind."""
    for message in notifications.received:
        found = re.search(r"^STATUS=serving on (.*)$", message, re.M)
        if found:
            names = found.group(1).split(", ")
            return {"unix": [n[5:] for n in names if n.startswith("unix:")],
                    "tcp": [n for n in names if not n.startswith("unix:")]}
    raise AssertionError("no STATUS=serving line in %r" % notifications.received)


def tcpclient(name):
    host, port = name.rsplit(":", 1)
    return Client(socket.AF_INET, (host, int(port)))


def unixclient(path):
    return Client(socket.AF_UNIX, path)


def namespaces_available():
    """Why private user and mount namespaces cannot be had here, or None."""
    if os.geteuid() != 0:
        return "needs root, to map the machine's users into a user namespace"
    pid = os.fork()
    if pid == 0:
        os._exit(0 if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 else 1)
    _, code = os.waitpid(pid, 0)
    return None if os.waitstatus_to_exitcode(code) == 0 else "unshare(CLONE_NEWUSER | CLONE_NEWNS) is refused here"

