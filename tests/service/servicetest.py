"""What the tests of tixor serve share: a service of their own on the simulator (a private
folder for its Unix socket, TCP on a port the kernel picks, read back from --ready-fd), and a
plain SCPI client over either socket. Everything has a timeout: nothing here can hang.

TIXOR (the tool) comes from the environment that ctest sets."""

import fcntl
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

TIXOR = os.environ["TIXOR"]
TIMEOUT = 30


def environment(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TIXOR_SIM_") and k != "LD_PRELOAD"}
    env.update({k: str(v) for k, v in settings.items()})
    return env


class Client:
    def __init__(self, family, address, timeout=TIMEOUT):
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(address)
        self.pending = b""

    def send(self, message):
        self.sock.sendall(message.encode() + b"\n" if isinstance(message, str) else message)

    def line(self):
        while b"\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the service closed the connection; had %r" % self.pending)
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode("utf-8")

    def query(self, message):
        self.send(message)
        return self.line()

    def errors(self):
        """Every error of the queue, oldest first, as (number, text) pairs."""
        out = []
        while True:
            number, text = self.query("SYST:ERR?").split(",", 1)
            if int(number) == 0:
                return out
            out.append((int(number), text.strip('"')))

    def closed(self, wait=TIMEOUT):
        """True once the service has closed the connection (after any pending lines)."""
        self.sock.settimeout(wait)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
                self.pending += chunk
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


class Service:
    """tixor serve on the simulator, in a private folder; stop() ends it with SIGTERM."""

    def __init__(self, *arguments, sim=True, ch0=None, ch1=None, env=None, listen="127.0.0.1:0", http=None, start=True):
        self.folder = tempfile.mkdtemp(prefix="tixor-serve-")
        self.socket = os.path.join(self.folder, "tixor.sock")
        self.log = os.path.join(self.folder, "log")
        self.trace = os.path.join(self.folder, "trace")
        options = ["--sim"] if sim else []
        if ch0 is not None:
            options += ["--ch0", str(ch0)]
        if ch1 is not None:
            options += ["--ch1", str(ch1)]
        # The web page only where a test asks for it (http="127.0.0.1:0"): never on its fixed port.
        self.command = [TIXOR, *options, "serve", "--socket", self.socket, *(["--listen", listen] if listen else []),
                        *(["--http", http] if http else ["--no-http"]), *arguments]
        self.env = env if env is not None else environment(TIXOR_SIM_TRACE=self.trace)
        self.process = None
        self.port = None
        self.httpport = None
        if start:
            self.start()

    def start(self):
        # The interface's lock (taken with TIXOR_SIM_SHARED, as on the hardware) in the
        # service's own folder, never the machine's.
        self.env.setdefault("TIXOR_LOCK_FILE", os.path.join(self.folder, "tixor.lock"))
        readend, writeend = os.pipe()
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(self.command + ["--ready-fd", str(writeend)], pass_fds=[writeend],
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=self.env)
        os.close(writeend)
        text = b""
        deadline = time.monotonic() + TIMEOUT
        while b"ready\n" not in text:
            ready, _, _ = select.select([readend], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(readend, 4096) if ready else b""
            if not chunk:
                os.close(readend)
                self.process.kill()
                self.process.wait()
                raise AssertionError("the service did not get ready:\n" + self.logtext())
            text += chunk
        os.close(readend)
        found = re.search(rb"^tcp 127\.0\.0\.1:(\d+)$", text, re.M)
        self.port = int(found.group(1)) if found else None
        found = re.search(rb"^http 127\.0\.0\.1:(\d+)$", text, re.M)
        self.httpport = int(found.group(1)) if found else None
        return text.decode()

    def connect(self, tcp=False, timeout=TIMEOUT):
        if tcp:
            return Client(socket.AF_INET, ("127.0.0.1", self.port), timeout)
        return Client(socket.AF_UNIX, self.socket, timeout)

    def query(self, message, tcp=False):
        client = self.connect(tcp)
        try:
            return client.query(message)
        finally:
            client.close()

    def settle(self):
        """Returns once the worker has made its first requests (a reading waits behind them),
        so that the trace holds every access made until now."""
        self.query("MEAS:VOLT:RAW? (@0)")
        return len(self.tracelines())

    def logtext(self):
        with open(self.log, errors="replace") as log:
            return log.read()

    def tracelines(self):
        try:
            with open(self.trace) as trace:
                return [line.split() for line in trace if line.strip()]
        except FileNotFoundError:
            return []

    def worker(self):
        """The pid of the service's worker (its one child), or None."""
        try:
            with open("/proc/%d/task/%d/children" % (self.process.pid, self.process.pid)) as children:
                pids = children.read().split()
        except FileNotFoundError:
            return None
        return int(pids[0]) if pids else None

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def rss(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))

    def stop(self, signal_number=signal.SIGTERM):
        if self.process is None or self.process.poll() is not None:
            return self.process.returncode if self.process else None
        self.process.send_signal(signal_number)
        try:
            return self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the service did not stop:\n" + self.logtext())

    def close(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


class GatedTrace:
    """The workers' text trace (TIXOR_SIM_TRACE) through a FIFO of one page that the test reads
    at its own pace. While the test holds it, a worker that has more to write blocks writing a
    line, inside its call on the device and holding the shared interface's lock, where the test
    can end it with SIGKILL; once released, it is read as it comes, until closed."""

    LINE = 11  # "W 888 0xB0\n": every line at 888 and 889

    def __init__(self, folder):
        self.path = os.path.join(folder, "trace")
        os.mkfifo(self.path)
        self.fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.fd, 1031, 4096)  # F_SETPIPE_SZ: one page, so that a worker blocks soon
        self.data = b""
        self.reader = None
        self.closing = False

    def take(self, lines):
        """Reads exactly `lines` lines from the start of the trace, waiting for them."""
        deadline = time.monotonic() + TIMEOUT
        while len(self.data) < lines * self.LINE:
            if time.monotonic() > deadline:
                raise AssertionError("the trace stopped at %d lines" % (len(self.data) // self.LINE))
            select.select([self.fd], [], [], 0.1)
            try:
                chunk = os.read(self.fd, lines * self.LINE - len(self.data))
            except BlockingIOError:
                continue
            if not chunk:
                time.sleep(0.01)  # no worker has it open yet
            self.data += chunk

    def blocked(self, pid):
        """Waits until the process `pid` blocks writing to the trace, and returns the number
        (from 1) of the trace's line whose access was the last to take effect: that line is
        the one it is writing."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            # Blocked for good: in pipe_write with the page too full for one more line (it may
            # sleep there for a moment on other things, the inode's times for one).
            with open("/proc/%d/wchan" % pid) as wchan:
                inwrite = "pipe_write" in wchan.read()
            waiting = int.from_bytes(fcntl.ioctl(self.fd, 0x541B, b"\0\0\0\0"), "little")  # FIONREAD
            if inwrite and waiting > 4096 - self.LINE:
                break
            if time.monotonic() > deadline:
                raise AssertionError("the worker never blocked on its trace")
            time.sleep(0.005)
        return len(self.data) // self.LINE + waiting // self.LINE + 1

    def release(self):
        """Reads everything from now on, as it comes, in a thread of its own."""
        def read():
            while not self.closing:
                select.select([self.fd], [], [], 0.05)
                try:
                    chunk = os.read(self.fd, 65536)
                except BlockingIOError:
                    continue
                if chunk:
                    self.data += chunk
                else:
                    time.sleep(0.005)
        self.reader = threading.Thread(target=read)
        self.reader.start()

    def wait(self, lines):
        """Once released: returns when `lines` lines have been read, or after the timeout."""
        deadline = time.monotonic() + TIMEOUT
        while len(self.data) < lines * self.LINE and time.monotonic() < deadline:
            time.sleep(0.01)

    def lines(self):
        return [line.split() for line in self.data.decode().splitlines() if line.strip()]

    def close(self):
        self.closing = True
        if self.reader:
            self.reader.join(TIMEOUT)
        os.close(self.fd)


def kill(pid):
    """SIGKILL, and returns once the process has ended (gone, or a zombie not yet reaped)."""
    os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as stat:
                if stat.read().rsplit(") ", 1)[1].startswith("Z"):
                    return
        except (FileNotFoundError, ProcessLookupError):
            # Gone: reaped before the open, or between the open and the read.
            return
        time.sleep(0.002)
    raise AssertionError("process %d did not end" % pid)


def volts(count):
    return count * 5 / 1024


def operations(trace):
    """Splits a simulator trace into the library's operations: a converter read is 43
    accesses (R 888, W 888 x3, then ten times W 888 xB, R 889, R 889, W 888 x3, then W 888 x7),
    a switch R 888 then W 888 with the upper half kept, the start-up (and "Reinitialisation")
    R 888 then W 888 xB, "RAZ pour impression" a lone W 888.
    Raises AssertionError at the first access that fits none of them."""
    out = []
    i = 0
    lines = [(t[0], int(t[1]), int(t[2], 16)) for t in trace]

    def at(k, kind, port):
        return k < len(lines) and lines[k][0] == kind and lines[k][1] == port

    while i < len(lines):
        if at(i, "W", 888):
            out.append(("restore", i))
            i += 1
            continue
        if not at(i, "R", 888):
            raise AssertionError("access %d %r starts no operation" % (i, lines[i]))
        relays = lines[i][2] & 0x0F
        if at(i + 1, "W", 888) and lines[i + 1][2] == (0x30 | relays) and i + 43 <= len(lines):
            block = lines[i:i + 43]
            for bit in range(10):
                k = 2 + bit * 4
                if not (block[k][:2] == ("W", 888) and block[k][2] == 0xB0 | relays and block[k + 1][:2] == ("R", 889)
                        and block[k + 2][:2] == ("R", 889) and block[k + 3][:2] == ("W", 888)
                        and block[k + 3][2] == 0x30 | relays):
                    raise AssertionError("converter read at access %d interleaved at bit %d: %r" % (i, bit, block))
            if block[42] != ("W", 888, 0x70 | relays):
                raise AssertionError("converter read at access %d ends with %r" % (i, block[42]))
            out.append(("read", i))
            i += 43
        elif at(i + 1, "W", 888) and (lines[i + 1][2] & 0xF0) == (lines[i][2] & 0xF0):
            out.append(("switch", i, lines[i + 1][2] & 0x0F))
            i += 2
        elif at(i + 1, "W", 888) and lines[i + 1][2] == ((lines[i][2] & 0x0F) | 0xB0):
            out.append(("init", i))
            i += 2
        else:
            raise AssertionError("access %d %r starts no operation" % (i, lines[i:i + 3]))
    return out
