/* The guest's init (static, i386): sets up the little system the checks need, runs every
 * check once as a separate program under the identity, capabilities and device state it
 * needs, reports what each did, and powers the emulated PC off.
 *
 * Serial ports, as the driver (boot.py) connects them:
 *   ttyS0  the console: the kernel's messages and a line per check, for people
 *   ttyS1  the report, which QEMU writes into a file: one line each, fields separated by tabs
 *            inputs  COUNT0  COUNT1                      what the converters read from now on
 *                                                        (the port model preloaded into QEMU
 *                                                        follows these lines)
 *            run  NUMBER  NAME  COMMAND  STATUS  STDOUT  STDERR
 *                                                        COMMAND the program and its arguments
 *                                                        separated by spaces (which arguments
 *                                                        may hold too); STATUS "exit N",
 *                                                        "signal N" or "timeout"; the outputs
 *                                                        in hex, "-" when empty
 *            note  NAME  VALUE                           a fact of the guest's set-up
 *            end                                         every check ran
 *          Each line is drained before the init goes on, so QEMU has it before the next
 *          port access.
 * Around each check the init writes the check's number to the port's EPP address register
 * (base + 3), and 0 after it: outside EPP mode nothing answers there, but QEMU's trace
 * records the write, which tells the driver which accesses belong to which check.
 *
 * With "tixor.shell" on the kernel command line, the init starts a shell on the console (when
 * the initramfs has one) in place of the checks, and powers off when it ends. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define HOST "/bin/host"
#define TIXOR "/bin/tixor"
#define SCPI "/bin/scpi"
#define SERVICESOCKET "/run/tixor/tixor.sock"
#define SERVICELOG "/tmp/serve.log"
#define SHELL "/bin/sh"
#define PORT "/dev/port"
#define HIDDENPORT "/dev/.port-hidden"
#define LOCKDOWN "/sys/kernel/security/lockdown"

enum { data = 0x378, eppaddress = 0x37B };
enum { guestuser = 1000 };
enum { checkseconds = 30, outputlimit = 1 << 16 };

static int reportport = -1, portdevice = -1;
static int checks;

static void fail(const char *what) {
  fprintf(stderr, "init: %s: %s\n", what, strerror(errno));
  fflush(stderr);
  reboot(RB_POWER_OFF);
  _exit(1);
}

static int openserial(const char *path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd == -1) fail(path);
  struct termios settings;
  if (tcgetattr(fd, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
  }
  return fd;
}

static void writeall(int fd, const char *text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("write to a serial port");
    text += written;
    length -= (size_t)written;
  }
}

/* A line on a serial port, drained: when this returns, QEMU has every byte of it. */
static void sendline(int fd, const char *format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  writeall(fd, line, (size_t)length);
  tcdrain(fd);
}

static void outport(int address, unsigned char value) {
  if (pwrite(portdevice, &value, 1, address) != 1) fail("write to " PORT);
}

static unsigned char inport(int address) {
  unsigned char value;
  if (pread(portdevice, &value, 1, address) != 1) fail("read from " PORT);
  return value;
}

static void note(const char *name, const char *format, ...) {
  char value[256];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(value, sizeof value, format, arguments);
  va_end(arguments);
  sendline(reportport, "note\t%s\t%s\n", name, value);
}

static void setinputs(unsigned first, unsigned second) {
  sendline(reportport, "inputs\t%u\t%u\n", first, second);
}

static void setlatch(unsigned char value) {
  outport(data, value);
  note("latch", "0x%02X", value);
}

static void setmode(mode_t mode) {
  if (chmod(PORT, mode) != 0) fail("chmod " PORT);
  note("mode", "%04o", mode);
}

/* Who runs a check. */
enum identity {
  root,
  user,      /* uid and gid 1000, no capabilities */
  userrawio  /* the same user with CAP_SYS_RAWIO in its ambient set, kept across exec */
};

/* In a check's process, before its program starts: a failure ends that process alone. */
static void childfail(const char *what) {
  fprintf(stderr, "init: %s: %s\n", what, strerror(errno));
  _exit(72);
}

static void capabilities(unsigned long long effective, unsigned long long permitted,
                         unsigned long long inheritable) {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct sets[2] = {
      {(unsigned)effective, (unsigned)permitted, (unsigned)inheritable},
      {(unsigned)(effective >> 32), (unsigned)(permitted >> 32), (unsigned)(inheritable >> 32)}};
  if (syscall(SYS_capset, &header, sets) != 0) childfail("capset");
}

static void become(enum identity identity) {
  if (identity == root) return;
  const unsigned long long rawio = 1ull << CAP_SYS_RAWIO;
  if (identity == userrawio && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) childfail("PR_SET_KEEPCAPS");
  if (setgroups(0, NULL) != 0 || setresgid(guestuser, guestuser, guestuser) != 0 ||
      setresuid(guestuser, guestuser, guestuser) != 0) {
    childfail("setresuid");
  }
  if (identity == userrawio) {
    capabilities(rawio, rawio, rawio);
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_RAWIO, 0, 0) != 0) childfail("PR_CAP_AMBIENT_RAISE");
  }
}

struct output {
  char *bytes;
  size_t length;
  int fd;
};

static void collect(struct output *output) {
  char buffer[4096];
  const ssize_t count = read(output->fd, buffer, sizeof buffer);
  if (count <= 0) {
    close(output->fd);
    output->fd = -1;
    return;
  }
  if (output->length + (size_t)count > outputlimit) return; /* a runaway program: keep the start */
  output->bytes = realloc(output->bytes, output->length + (size_t)count);
  if (output->bytes == NULL) fail("realloc");
  memcpy(output->bytes + output->length, buffer, (size_t)count);
  output->length += (size_t)count;
}

static void sendhex(const struct output *output) {
  static const char digits[] = "0123456789abcdef";
  if (output->length == 0) {
    writeall(reportport, "-", 1);
    return;
  }
  char chunk[512];
  size_t used = 0;
  for (size_t i = 0; i < output->length; ++i) {
    const unsigned char byte = (unsigned char)output->bytes[i];
    chunk[used++] = digits[byte >> 4];
    chunk[used++] = digits[byte & 15];
    if (used == sizeof chunk) {
      writeall(reportport, chunk, used);
      used = 0;
    }
  }
  writeall(reportport, chunk, used);
}

static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* The report line of a check that ran the program argv[0]. */
static void report(int number, const char *name, const char *const argv[], int status, int timedout,
                   const struct output *out, const struct output *err) {
  char outcome[32];
  if (timedout) {
    snprintf(outcome, sizeof outcome, "timeout");
  } else if (WIFEXITED(status)) {
    snprintf(outcome, sizeof outcome, "exit %d", WEXITSTATUS(status));
  } else {
    snprintf(outcome, sizeof outcome, "signal %d", WTERMSIG(status));
  }
  char head[512];
  int length = snprintf(head, sizeof head, "run\t%d\t%s\t", number, name);
  for (int i = 0; argv[i] != NULL; ++i) {
    length += snprintf(head + length, sizeof head - (size_t)length, "%s%s", i > 0 ? " " : "", argv[i]);
  }
  length += snprintf(head + length, sizeof head - (size_t)length, "\t%s\t", outcome);
  writeall(reportport, head, (size_t)length);
  sendhex(out);
  writeall(reportport, "\t", 1);
  sendhex(err);
  sendline(reportport, "\n");
}

/* Starts the program argv[0] as a child in a process group of its own (so that killing the
 * group ends whatever it started), reading /dev/null, writing to `out` and `err`, with `extra`
 * as its descriptor 3 unless that is -1, under `identity`, in the guest's plain environment.
 * A child that cannot set up its descriptors ends with 70, one that cannot run it with 71. */
static pid_t spawn(const char *const argv[], enum identity identity, int out, int err, int extra) {
  const pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    setpgid(0, 0);
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        (extra != -1 && dup2(extra, 3) < 0)) {
      _exit(70);
    }
    become(identity);
    static char *const environment[] = {"PATH=/bin", "HOME=/tmp", NULL};
    execve(argv[0], (char *const *)argv, environment);
    fprintf(stderr, "init: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(71);
  }
  setpgid(child, child);
  return child;
}

/* Runs one check: the program argv[0] with its standard output and error collected, under
 * `identity`, bracketed by its number on the port for the trace. A check that runs longer
 * than checkseconds is killed and reported as "timeout". */
static void check(const char *name, enum identity identity, const char *const argv[]) {
  const int number = ++checks;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) fail("pipe2");
  printf("init: check %d %s\n", number, name);
  fflush(stdout);
  outport(eppaddress, (unsigned char)number);
  const pid_t child = spawn(argv, identity, out[1], err[1], -1);
  close(out[1]);
  close(err[1]);
  struct output outputs[2] = {{NULL, 0, out[0]}, {NULL, 0, err[0]}};
  const double deadline = seconds() + checkseconds;
  int timedout = 0;
  while (outputs[0].fd != -1 || outputs[1].fd != -1) {
    struct pollfd waiting[2] = {{outputs[0].fd, POLLIN, 0}, {outputs[1].fd, POLLIN, 0}};
    const double left = deadline - seconds();
    if (left <= 0) {
      timedout = 1;
      break;
    }
    const int ready = poll(waiting, 2, (int)(left * 1000) + 1);
    if (ready < 0 && errno != EINTR) fail("poll");
    for (int i = 0; i < 2; ++i) {
      if (waiting[i].revents != 0) collect(&outputs[i]);
    }
  }
  if (timedout) kill(-child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outport(eppaddress, 0);
  for (int i = 0; i < 2; ++i) {
    if (outputs[i].fd != -1) close(outputs[i].fd);
  }
  report(number, name, argv, status, timedout, &outputs[0], &outputs[1]);
  free(outputs[0].bytes);
  free(outputs[1].bytes);
}

#define CHECK(name, identity, ...) check(name, identity, (const char *const[]){__VA_ARGS__, NULL})

static void mountall(void) {
  mkdir("/dev", 0755);
  mkdir("/proc", 0555);
  mkdir("/sys", 0555);
  mkdir("/tmp", 01777);
  if (mount("devtmpfs", "/dev", "devtmpfs", 0, NULL) != 0) fail("mount /dev");
  if (mount("proc", "/proc", "proc", 0, NULL) != 0) fail("mount /proc");
  if (mount("sysfs", "/sys", "sysfs", 0, NULL) != 0) fail("mount /sys");
  if (mount("securityfs", "/sys/kernel/security", "securityfs", 0, NULL) != 0) fail("mount securityfs");
  if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) fail("mount /tmp");
  /* /run/lock as Debian has it, for programs that keep lock files there. */
  mkdir("/run", 0755);
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) fail("mount /run");
  if (mkdir("/run/lock", 01777) != 0 || chmod("/run/lock", 01777) != 0) fail("mkdir /run/lock");
}

static void noteline(const char *name, const char *path) {
  char text[256] = "";
  FILE *file = fopen(path, "re");
  if (file != NULL) {
    if (fgets(text, sizeof text, file) == NULL) text[0] = '\0';
    fclose(file);
  }
  text[strcspn(text, "\n")] = '\0';
  note(name, "%s", text);
}

static int commandline(const char *word) {
  char line[1024] = "";
  FILE *file = fopen("/proc/cmdline", "re");
  if (file == NULL) return 0;
  if (fgets(line, sizeof line, file) == NULL) line[0] = '\0';
  fclose(file);
  for (char *token = strtok(line, " \n"); token != NULL; token = strtok(NULL, " \n")) {
    if (strcmp(token, word) == 0) return 1;
  }
  return 0;
}

/* The library's start-up, a read, relays switched and read back, the two actions. */
static void traffic(void) {
  setinputs(300, 871);
  setlatch(0xA5);
  CHECK("traffic.startup", root, HOST);
  CHECK("traffic.read", root, HOST, "ea:0");
  CHECK("traffic.relays", root, HOST, "sb:0:1", "sb:2:1");
  CHECK("traffic.readback", root, HOST);
  CHECK("traffic.actions", root, HOST, "ea:2", "ea:3", "ea:1");
}

/* The library and the tool's device check under the kernel's own rules. */
static void permissions(void) {
  setmode(0600);
  CHECK("permissions.0600.library", user, HOST, "ea:0");
  CHECK("permissions.0600.tool", user, TIXOR, "read");
  setmode(0666);
  CHECK("permissions.0666.library", user, HOST, "ea:0");
  CHECK("permissions.0666.tool", user, TIXOR, "read");
  CHECK("permissions.rawio.library", userrawio, HOST, "ea:0", "ea:1");
  CHECK("permissions.rawio.tool", userrawio, TIXOR, "read");
  setmode(0600);
}

static void descriptors(void) {
  CHECK("descriptors.after", root, HOST, "portfds", "ea:0", "sb:1:1", "ea:2", "ea:3", "ea:1", "portfds");
  CHECK("descriptors.exec", root, HOST, "inherit", "ea:0", "portfds");
}

/* Chosen counts on both channels, through the library and through the tool. */
static void counts(void) {
  static const unsigned pairs[][2] = {{0, 1023}, {1, 682}, {512, 512}, {682, 1}, {1023, 0}};
  for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) {
    char name[64];
    setinputs(pairs[i][0], pairs[i][1]);
    snprintf(name, sizeof name, "counts.%u.%u.library", pairs[i][0], pairs[i][1]);
    CHECK(name, root, HOST, "ea:0", "ea:1", "ead:0", "ead:1");
    snprintf(name, sizeof name, "counts.%u.%u.tool", pairs[i][0], pairs[i][1]);
    CHECK(name, root, TIXOR, "read");
  }
}

/* The loopback interface up, for the service's TCP listener. */
static void loopback(void) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq request;
  memset(&request, 0, sizeof request);
  strcpy(request.ifr_name, "lo");
  if (fd == -1 || ioctl(fd, SIOCGIFFLAGS, &request) != 0) fail("lo");
  request.ifr_flags |= IFF_UP;
  if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) fail("lo up");
  close(fd);
}

/* Reads what a file holds (a program's log), at most outputlimit bytes. */
static struct output readfile(const char *path) {
  struct output content = {NULL, 0, open(path, O_RDONLY | O_CLOEXEC)};
  while (content.fd != -1) collect(&content);
  return content;
}

struct service {
  int number;  /* its check number: the traffic of its start belongs to it */
  pid_t pid;
};

/* Starts tixor serve as root on its default Unix socket, with its log in SERVICELOG, and
 * waits until it says it listens. */
static struct service startservice(const char *const argv[]) {
  struct service service = {++checks, -1};
  printf("init: check %d service.serve\n", service.number);
  fflush(stdout);
  if (mkdir("/run/tixor", 0755) != 0 && errno != EEXIST) fail("mkdir /run/tixor");
  int readiness[2];
  if (pipe2(readiness, O_CLOEXEC) != 0) fail("pipe2");
  outport(eppaddress, (unsigned char)service.number);
  /* A log that cannot be opened fails the child's set-up (-1 is no descriptor). */
  const int log = open(SERVICELOG, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  service.pid = spawn(argv, root, log, log, readiness[1]);
  if (log != -1) close(log);
  close(readiness[1]);
  struct output said = {NULL, 0, readiness[0]};
  const double deadline = seconds() + checkseconds;
  int ready = 0;
  while (!ready && said.fd != -1 && seconds() < deadline) {
    struct pollfd waiting = {said.fd, POLLIN, 0};
    if (poll(&waiting, 1, 100) > 0) collect(&said);
    ready = said.length >= 6 && memcmp(said.bytes + said.length - 6, "ready\n", 6) == 0;
  }
  if (said.fd != -1) close(said.fd);
  note("service-ready", "%s", ready ? "yes" : "no");
  free(said.bytes);
  outport(eppaddress, 0);
  return service;
}

/* Ends the service with SIGTERM, as its administrator would, and reports it as a check whose
 * standard error is its log. */
static void stopservice(struct service service, const char *const argv[]) {
  kill(service.pid, SIGTERM);
  int status = 0, timedout = 1;
  for (const double deadline = seconds() + checkseconds; seconds() < deadline;) {
    const pid_t ended = waitpid(service.pid, &status, WNOHANG);
    if (ended == service.pid) {
      timedout = 0;
      break;
    }
    usleep(20000);
  }
  if (timedout) {
    kill(-service.pid, SIGKILL);
    waitpid(service.pid, &status, 0);
  }
  struct output nothing = {NULL, 0, -1};
  struct output log = readfile(SERVICELOG);
  report(service.number, "service.serve", argv, status, timedout, &nothing, &log);
  free(log.bytes);
}

/* tixor serve in the guest, as root, queried over its Unix socket: by root, by a user
 * without any right to the port, and across a port device that goes away and comes back. */
static void service(void) {
  loopback();
  setinputs(512, 100);
  const char *const serve[] = {TIXOR, "serve", "--socket-mode", "0666", "--listen", "127.0.0.1:0", "--no-http",
                               "--ready-fd", "3", NULL};
  const struct service running = startservice(serve);
  CHECK("service.session", root, SCPI, SERVICESOCKET, "*IDN?", "MEAS:VOLT:RAW? (@0,1)", "MEAS:VOLT? (@0,1)",
        "ROUT:CLOS (@1,3)", "ROUT:CLOS? (@0:3)", "SYST:ERR?");
  setmode(0600);
  CHECK("service.user", user, SCPI, SERVICESOCKET, "MEAS:VOLT:RAW? (@0,1)", "ROUT:CLOS? (@0:3)", "SYST:ERR?");
  /* The same user's tixor finds the service on its default socket and goes through it: the
   * relays of one run stay for the next. */
  CHECK("service.tool.relay", user, TIXOR, "relay", "0", "on");
  CHECK("service.tool.relays", user, TIXOR, "relays");
  CHECK("service.tool.off", user, TIXOR, "relay", "0", "off");
  if (rename(PORT, HIDDENPORT) != 0) fail("rename " PORT);
  CHECK("service.portgone", root, SCPI, SERVICESOCKET, "MEAS:VOLT:RAW? (@0)", "SYST:ERR?", "*TST?", "SYST:ERR?",
        "*IDN?");
  if (rename(HIDDENPORT, PORT) != 0) fail("rename " HIDDENPORT);
  /* The tries of the wait fail until a new worker is up: their errors are cleared. */
  CHECK("service.portback", root, SCPI, SERVICESOCKET, "wait:*TST?=0", "*CLS", "MEAS:VOLT:RAW? (@0,1)",
        "ROUT:CLOS? (@0:3)", "SYST:ERR?");
  stopservice(running, serve);
}

static void nodevice(void) {
  if (rename(PORT, HIDDENPORT) != 0) fail("rename " PORT);
  CHECK("nodevice.library", root, HOST, "ea:0");
  CHECK("nodevice.tool", root, TIXOR, "read");
  if (rename(HIDDENPORT, PORT) != 0) fail("rename " HIDDENPORT);
}

/* Lockdown cannot be lifted again: this comes last. */
static void lockdown(void) {
  const int fd = open(LOCKDOWN, O_WRONLY | O_CLOEXEC);
  if (fd == -1 || write(fd, "integrity", 9) != 9) fail("lock the kernel down");
  close(fd);
  noteline("lockdown", LOCKDOWN);
  CHECK("lockdown.library", root, HOST, "ea:0");
  CHECK("lockdown.tool", root, TIXOR, "read");
}

/* A shell on the console, as its controlling terminal; returns when it ends. */
static void shell(void) {
  if (access(SHELL, X_OK) != 0) {
    printf("init: this initramfs has no shell (install busybox-static and build again)\n");
    return;
  }
  static char *const argv[] = {SHELL, NULL};
  static char *const environment[] = {"PATH=/bin", "HOME=/tmp", "PS1=guest# ", NULL};
  const pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    setsid();
    ioctl(1, TIOCSCTTY, 0);
    dup2(1, 0);
    execve(SHELL, argv, environment);
    _exit(71);
  }
  while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {
  }
}

int main(void) {
  mountall();
  const int console = open("/dev/ttyS0", O_RDWR | O_NOCTTY);
  if (console == -1) _exit(1);
  dup2(console, 1);
  dup2(console, 2);
  if (console > 2) close(console);
  reportport = openserial("/dev/ttyS1");
  /* The init's own access to the port, for the markers and the latch: never inherited. */
  portdevice = open(PORT, O_RDWR | O_CLOEXEC);
  if (portdevice == -1) fail(PORT);
  noteline("kernel", "/proc/sys/kernel/osrelease");
  noteline("uptime-at-start", "/proc/uptime");
  noteline("lockdown", LOCKDOWN);
  if (commandline("tixor.shell")) {
    shell();
  } else {
    traffic();
    permissions();
    descriptors();
    counts();
    service();
    nodevice();
    lockdown();
    note("latch-at-end", "0x%02X", inport(data));
    noteline("uptime-at-end", "/proc/uptime");
    sendline(reportport, "end\n");
    printf("init: %d checks done\n", checks);
    fflush(stdout);
  }
  reboot(RB_POWER_OFF);
  return 0;
}
