"""Boots the guest PC under QEMU (CPU emulation only), lets its init run every check once, and
collects what came out; also reads those files back for the tests.

    /usr/bin/python3 guest/boot.py --kernel VMLINUX --initrd INITRAMFS --port-model SO --output DIR
        [--timeout SECONDS] [--append ARGS] [--interactive] [--print-command]

The emulated PC has the guest's console on its first serial port, the guest's report on the
second, and its parallel port at 0x378 in pass-through mode: every access of the guest becomes
a parallel-port ioctl on DIR/port, which the port model preloaded into QEMU answers
(guest/qemuport.cpp). QEMU's trace of every access of the port goes to DIR/trace.log.

Files in DIR: console.log (the console), report.txt (the guest's report, see guest/init.c),
trace.log (QEMU's trace), command.txt (the QEMU command, to run one by hand).

Exit status 0 when the guest ran to the end of its checks and powered off; 1 with a message
otherwise (a boot that hangs is killed after --timeout seconds, default 120 or
TIXOR_GUEST_TIMEOUT); 2 for a wrong command line.
--interactive connects the console to this terminal instead (no timeout; Ctrl-A X quits
QEMU), for looking around; with --append tixor.shell the guest starts a shell in place of the
checks, and powers off when it ends. --print-command prepares DIR and prints the command of
such an interactive run, to change and run by hand.
"""

import argparse
import os
import re
import shlex
import subprocess
import sys
import time

QEMU = "qemu-system-x86_64"


def command(kernel, initrd, output, append, interactive):
    console = "stdio,id=console,mux=on,signal=off" if interactive else \
        "file,id=console,path=" + os.path.join(output, "console.log")
    return [
        QEMU, "-accel", "tcg", "-machine", "pc", "-cpu", "max", "-smp", "1", "-m", "256",
        "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
        "-kernel", kernel, "-initrd", initrd,
        "-append", ("console=ttyS0 quiet loglevel=1 panic=-1 " + append).strip(),
        "-chardev", console, "-serial", "chardev:console",
    ] + (["-mon", "chardev=console,mode=readline"] if interactive else []) + [
        "-serial", "file:" + os.path.join(output, "report.txt"),
        "-chardev", "parallel,id=lpt,path=" + os.path.join(output, "port"),
        "-parallel", "chardev:lpt",
        "-trace", "parallel_ioport_*", "-D", os.path.join(output, "trace.log"),
    ]


def environment(model, output):
    variables = dict(os.environ)
    variables["LD_PRELOAD"] = model
    variables["TIXOR_QEMU_PORT"] = os.path.join(output, "port")
    variables["TIXOR_QEMU_INPUTS"] = os.path.join(output, "report.txt")
    return variables


def shellcommand(variables, argv):
    """The QEMU command as one shell line, with the port model's variables."""
    settings = ["%s=%s" % (name, shlex.quote(variables[name]))
                for name in ("LD_PRELOAD", "TIXOR_QEMU_PORT", "TIXOR_QEMU_INPUTS")]
    return " ".join(settings + [shlex.quote(word) for word in argv])


def tail(path, lines=15):
    try:
        with open(path, "rb") as file:
            text = file.read().decode("utf-8", "replace")
    except OSError:
        return "  (nothing)"
    last = [line.rstrip("\r") for line in text.splitlines()[-lines:]]
    return "\n".join("  | " + line for line in last) if last else "  (nothing)"


def prepare(output):
    """The output folder with its files empty: QEMU needs the port's file to exist."""
    os.makedirs(output, exist_ok=True)
    for name in ("console.log", "report.txt", "trace.log", "port"):
        open(os.path.join(output, name), "wb").close()


def boot(kernel, initrd, model, output, timeout, append="", interactive=False):
    """Runs the guest; returns None when it finished its checks, else what went wrong."""
    for path, what in ((kernel, "kernel image"), (initrd, "initramfs"), (model, "port model")):
        if not os.path.isfile(path):
            hint = " (run 'make setup')" if what == "kernel image" else " (run 'make')"
            return "no %s at %s%s" % (what, path, hint)
    prepare(output)
    argv = command(kernel, initrd, output, append, interactive)
    variables = environment(model, output)
    with open(os.path.join(output, "command.txt"), "w") as file:
        file.write(shellcommand(variables, argv) + "\n")
    started = time.monotonic()
    try:
        qemu = subprocess.Popen(argv, env=variables, stdin=None if interactive else subprocess.DEVNULL,
                                stdout=None if interactive else subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as error:
        return "cannot start %s: %s (run 'make setup')" % (QEMU, error)
    try:
        said, _ = qemu.communicate(timeout=None if interactive else timeout)
    except subprocess.TimeoutExpired:
        qemu.kill()
        qemu.communicate()
        return ("the guest did not power off within %g s; the console's last lines:\n%s"
                % (timeout, tail(os.path.join(output, "console.log"))))
    if interactive:
        return None if qemu.returncode == 0 else "QEMU ended with status %d" % qemu.returncode
    elapsed = time.monotonic() - started
    with open(os.path.join(output, "elapsed.txt"), "w") as file:
        file.write("%.2f\n" % elapsed)
    said = (said or b"").decode("utf-8", "replace").strip()
    if qemu.returncode != 0:
        return "QEMU ended with status %d%s" % (qemu.returncode, ":\n  " + said if said else "")
    report = readreport(output)
    if not report.finished:
        return ("the guest stopped before the end of its checks (%d ran)%s; the console's last lines:\n%s"
                % (len(report.runs), ":\n  " + said if said else "", tail(os.path.join(output, "console.log"))))
    return None


class Run:
    """One check of the guest: its name, the command it ran, its outcome ("exit N", "signal N",
    "timeout"), its standard output and error."""

    def __init__(self, number, name, command, status, out, err):
        self.number, self.name, self.command, self.status = number, name, command, status
        self.out = b"" if out == "-" else bytes.fromhex(out)
        self.err = b"" if err == "-" else bytes.fromhex(err)

    def __repr__(self):
        return "%s (%s): stdout %r, stderr %r" % (self.name, self.status, self.out, self.err)


class Report:
    """The guest's report: its checks by name, the notes in order, each with the inputs then in
    force (events: ("note", name, value), ("inputs", (count0, count1)), ("run", Run))."""

    def __init__(self):
        self.runs, self.events, self.finished = {}, [], False

    def notes(self, name):
        return [event[2] for event in self.events if event[0] == "note" and event[1] == name]

    def before(self, run, kind, name=None):
        """The last event of a kind (a note by name) before a check; None when there is none."""
        found = None
        for event in self.events:
            if event[0] == "run" and event[1] is run:
                return found
            if event[0] == kind and (name is None or event[1] == name):
                found = event
        return found


def readreport(output):
    report = Report()
    with open(os.path.join(output, "report.txt"), "rb") as file:
        text = file.read().decode("latin-1")
    for line in text.split("\n"):
        fields = line.rstrip("\r").split("\t")
        if fields[0] == "run" and len(fields) == 7:
            run = Run(int(fields[1]), fields[2], fields[3].split(" "), fields[4], fields[5], fields[6])
            report.runs[run.name] = run
            report.events.append(("run", run))
        elif fields[0] == "note" and len(fields) == 3:
            report.events.append(("note", fields[1], fields[2]))
        elif fields[0] == "inputs" and len(fields) == 3:
            report.events.append(("inputs", (int(fields[1]), int(fields[2]))))
        elif fields[0] == "end":
            report.finished = True
    return report


TRACE = re.compile(r"parallel_ioport_(read|write) \w+ \[\w+\] addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
EPPADDRESS = 3  # the offset of the port register that the init writes its check numbers to


def readtrace(output):
    """QEMU's trace of the parallel port: {check number: [("R" or "W", offset, value), ...]}, the
    accesses outside any check under 0."""
    accesses, current = {0: []}, 0
    with open(os.path.join(output, "trace.log")) as file:
        for line in file:
            match = TRACE.search(line)
            if match is None:
                continue
            kind, offset, value = match.group(1), int(match.group(2), 16), int(match.group(3), 16)
            if kind == "write" and offset == EPPADDRESS:
                current = value
                accesses.setdefault(current, [])
                continue
            accesses[current].append(("R" if kind == "read" else "W", offset, value))
    return accesses


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--port-model", required=True, help="the port model to preload into QEMU")
    parser.add_argument("--output", required=True)
    parser.add_argument("--timeout", type=float, default=float(os.environ.get("TIXOR_GUEST_TIMEOUT", "120")))
    parser.add_argument("--append", default="", help="more kernel command line, e.g. tixor.shell")
    parser.add_argument("--interactive", action="store_true")
    parser.add_argument("--print-command", action="store_true",
                        help="prepare the output folder, print the QEMU command that uses it, and exit")
    arguments = parser.parse_args()
    output = os.path.abspath(arguments.output)
    if arguments.print_command:
        prepare(output)
        print(shellcommand(environment(os.path.abspath(arguments.port_model), output),
                           command(arguments.kernel, arguments.initrd, output, arguments.append, True)))
        return 0
    problem = boot(os.path.abspath(arguments.kernel), os.path.abspath(arguments.initrd),
                   os.path.abspath(arguments.port_model), output, arguments.timeout,
                   arguments.append, arguments.interactive)
    if problem is not None:
        print("guest: " + problem, file=sys.stderr)
        return 1
    if arguments.interactive:
        return 0
    report = readreport(output)
    started, ended = (float(report.notes(name)[0].split()[0]) for name in ("uptime-at-start", "uptime-at-end"))
    with open(os.path.join(output, "elapsed.txt")) as file:
        elapsed = file.read().strip()
    print("guest: %d checks on %s in %s s (the kernel started the init after %.2f s of its own time, "
          "the checks took %.2f s)" % (len(report.runs), report.notes("kernel")[0], elapsed, started, ended - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
