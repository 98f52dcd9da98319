// The port device, in place of the kernel's: the C library calls on the path /dev/port and on
// the descriptors it gives are answered here; every other call goes to the C library.
//
// An open of /dev/port takes a real descriptor (of /dev/null, with the caller's O_CLOEXEC),
// so descriptor numbers, limits and inheritance behave as they would with the real device,
// and remembers it as a port descriptor with its own file position.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device.h"
#include "settings.h"
#include "tixorsim.h"

namespace {

// The C library's own functions, found behind this object.
struct Real {
  int (*open)(const char *, int, ...);
  int (*close)(int);
  ssize_t (*read)(int, void *, size_t);
  ssize_t (*write)(int, const void *, size_t);
  ssize_t (*pread64)(int, void *, size_t, off64_t);
  ssize_t (*pwrite64)(int, const void *, size_t, off64_t);
  off64_t (*lseek64)(int, off64_t, int);
};

Real real;
pthread_once_t realonce = PTHREAD_ONCE_INIT;

template <typename F>
void find(F &slot, const char *name) {
  slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  if (slot == nullptr) {
    static const char message[] = "tixorsim: a C library function cannot be found\n";
    syscall(SYS_write, 2, message, sizeof message - 1);
    _exit(78);
  }
}

void findreal() {
  find(real.open, "open64");
  find(real.close, "close");
  find(real.read, "read");
  find(real.write, "write");
  find(real.pread64, "pread64");
  find(real.pwrite64, "pwrite64");
  find(real.lseek64, "lseek64");
}

const Real &libc() {
  pthread_once(&realonce, findreal);
  return real;
}

// Port descriptors are looked up without the lock, so that calls on every other descriptor
// (the simulator's own trace and messages included) never wait for it.
constexpr int maxportfds = 64;
std::atomic<int> portfds[maxportfds];
std::atomic<int> openportcount;

int portslot(int fd) {
  if (fd < 0 || openportcount.load(std::memory_order_acquire) == 0) return -1;
  for (int i = 0; i < maxportfds; ++i) {
    if (portfds[i].load(std::memory_order_acquire) == fd + 1) return i;
  }
  return -1;
}

constexpr size_t tracecapacity = 65536;

struct Simulator {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  bool configured;
  Settings settings;
  Port port;
  timespec clockorigin;  // where the simulated time is 0
  bool clockstopped;     // a test set the time: it stays at stoppedtime
  double stoppedtime;
  unsigned accesses;
  long long positions[maxportfds];
  unsigned slotaccess[maxportfds];  // which access each open descriptor belongs to
  size_t eventcount;
  tixorsim_event events[tracecapacity];
};

Simulator sim;

void startclock() {
  clock_gettime(CLOCK_MONOTONIC, &sim.clockorigin);
  sim.clockstopped = false;
}

// The simulated time in seconds; called with the lock held.
double simulatedtime() {
  if (sim.clockstopped) return sim.stoppedtime;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - sim.clockorigin.tv_sec) +
         static_cast<double>(now.tv_nsec - sim.clockorigin.tv_nsec) * 1e-9;
}

// Holds the lock, and applies the environment's settings the first time, unless a test set
// them first.
struct Locked {
  Locked() {
    pthread_mutex_lock(&sim.lock);
    if (!sim.configured) {
      sim.settings = settingsfromenvironment();
      resetport(sim.port, sim.settings.dataregister, sim.settings.inputs);
      startclock();
      sim.configured = true;
    }
  }
  ~Locked() { pthread_mutex_unlock(&sim.lock); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

void record(const tixorsim_event &event) {
  if (sim.eventcount < tracecapacity) sim.events[sim.eventcount] = event;
  ++sim.eventcount;
}

void tracebyte(bool write, uint32_t address, uint8_t value) {
  if (sim.settings.tracefd == -1) return;
  char line[32];
  int length = snprintf(line, sizeof line, "%c %u 0x%02X\n", write ? 'W' : 'R', address, value);
  ssize_t ignored = libc().write(sim.settings.tracefd, line, static_cast<size_t>(length));
  (void)ignored;
}

// The fault set for this access and step, if any: the errno to fail with.
bool faulted(unsigned access, int step, int &error) {
  const Fault &f = sim.settings.fault;
  if (f.access != access || f.step != step) return false;
  error = f.error;
  return true;
}

bool isportpath(const char *path) { return path != nullptr && strcmp(path, "/dev/port") == 0; }

int openport(int flags) {
  const Locked locked;
  const unsigned access = ++sim.accesses;
  tixorsim_event event{TIXORSIM_CALL_OPEN, access, -1, flags, 0, -1, -1, -1, 0};
  int error = 0;
  if (sim.settings.absent) {
    error = ENOENT;
  } else if (!faulted(access, TIXORSIM_OPEN, error)) {
    int slot = -1;
    for (int i = 0; i < maxportfds && slot == -1; ++i) {
      if (portfds[i].load(std::memory_order_relaxed) == 0) slot = i;
    }
    int fd = slot == -1 ? -1 : libc().open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd == -1) {
      error = slot == -1 ? EMFILE : errno;
    } else {
      sim.positions[slot] = 0;
      sim.slotaccess[slot] = access;
      portfds[slot].store(fd + 1, std::memory_order_release);
      openportcount.fetch_add(1, std::memory_order_acq_rel);
      event.fd = fd;
      event.result = fd;
    }
  }
  event.error = error;
  record(event);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return static_cast<int>(event.result);
}

long long seekport(int slot, int fd, long long offset, int whence) {
  const Locked locked;
  const unsigned access = sim.slotaccess[slot];
  tixorsim_event event{TIXORSIM_CALL_LSEEK, access, fd, static_cast<long>(offset), whence, -1, -1, -1, 0};
  int error = 0;
  long long position = -1;
  if (!faulted(access, TIXORSIM_LSEEK, error)) {
    // As the kernel's port device: SEEK_SET and SEEK_CUR only, no negative positions.
    if (whence == SEEK_SET) {
      position = offset;
    } else if (whence == SEEK_CUR) {
      position = sim.positions[slot] + offset;
    }
    if (position < 0) {
      error = EINVAL;
    } else {
      sim.positions[slot] = position;
    }
  }
  event.result = error != 0 ? -1 : static_cast<long>(position);
  event.error = error;
  record(event);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return position;
}

// Reads or writes `count` bytes from the position `at` (the descriptor's own when at < 0).
ssize_t transferport(int slot, int fd, void *buffer, size_t count, long long at, bool write) {
  const Locked locked;
  const unsigned access = sim.slotaccess[slot];
  const long long start = at < 0 ? sim.positions[slot] : at;
  tixorsim_event event{write ? TIXORSIM_CALL_WRITE : TIXORSIM_CALL_READ, access, fd, static_cast<long>(count), 0,
                       static_cast<int>(start), -1, -1, 0};
  int error = 0;
  size_t done = count;
  if (faulted(access, TIXORSIM_TRANSFER, error)) {
    done = 0;
  } else if (!write && faulted(access, TIXORSIM_SHORT_READ, error)) {
    error = 0;
    done = 0;
  } else {
    auto *bytes = static_cast<uint8_t *>(buffer);
    for (size_t i = 0; i < count; ++i) {
      const uint32_t address = static_cast<uint32_t>(start + static_cast<long long>(i));
      if (write) {
        writeportbyte(sim.port, address, bytes[i], simulatedtime);
      } else {
        bytes[i] = readportbyte(sim.port, address);
      }
      tracebyte(write, address, bytes[i]);
    }
    if (count > 0) event.value = bytes[0];
    if (at < 0) sim.positions[slot] = start + static_cast<long long>(count);
  }
  event.result = error != 0 ? -1 : static_cast<long>(done);
  event.error = error;
  record(event);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

int closeport(int slot, int fd) {
  const Locked locked;
  const unsigned access = sim.slotaccess[slot];
  int error = 0;
  faulted(access, TIXORSIM_CLOSE, error);
  // As on Linux, the descriptor is released even when close reports an error.
  portfds[slot].store(0, std::memory_order_release);
  openportcount.fetch_sub(1, std::memory_order_acq_rel);
  if (libc().close(fd) == -1 && error == 0) error = errno;
  record(tixorsim_event{TIXORSIM_CALL_CLOSE, access, fd, 0, 0, -1, -1, error != 0 ? -1 : 0, error});
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

int openmode(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

int openfile(const char *path, int flags, int mode) {
  if (isportpath(path)) return openport(flags);
  return libc().open(path, flags, mode);
}

}  // namespace

// The interposed C library calls. The 32-bit C library has separate 64-bit-offset entries;
// both forms of each are covered, and the fortified forms that _FORTIFY_SOURCE builds call.
extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = openmode(flags, args);
  va_end(args);
  return openfile(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = openmode(flags, args);
  va_end(args);
  return openfile(path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char *path, int flags) { return openfile(path, flags, 0); }

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags) {
  return openfile(path, flags, 0);
}

static int openatfile(int dirfd, const char *path, int flags, int mode) {
  if (isportpath(path)) return openport(flags);
  using OpenAt = int (*)(int, const char *, int, ...);
  static OpenAt realopenat = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat64"));
  return realopenat(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = openmode(flags, args);
  va_end(args);
  return openatfile(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = openmode(flags, args);
  va_end(args);
  return openatfile(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int __openat_2(int dirfd, const char *path, int flags) {
  return openatfile(dirfd, path, flags, 0);
}

__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char *path, int flags) {
  return openatfile(dirfd, path, flags, 0);
}

__attribute__((visibility("default"))) off_t lseek(int fd, off_t offset, int whence) {
  int slot = portslot(fd);
  if (slot == -1) {
    off64_t result = libc().lseek64(fd, offset, whence);
    if (result > 0x7FFFFFFF) {
      errno = EOVERFLOW;
      return -1;
    }
    return static_cast<off_t>(result);
  }
  long long position = seekport(slot, fd, offset, whence);
  if (position > 0x7FFFFFFF) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<off_t>(position);
}

__attribute__((visibility("default"))) off64_t lseek64(int fd, off64_t offset, int whence) {
  int slot = portslot(fd);
  if (slot == -1) return libc().lseek64(fd, offset, whence);
  return seekport(slot, fd, offset, whence);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *buffer, size_t count) {
  int slot = portslot(fd);
  if (slot == -1) return libc().read(fd, buffer, count);
  return transferport(slot, fd, buffer, count, -1, false);
}

__attribute__((visibility("default"))) ssize_t __read_chk(int fd, void *buffer, size_t count, size_t size) {
  if (count > size) abort();
  return read(fd, buffer, count);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *buffer, size_t count) {
  int slot = portslot(fd);
  if (slot == -1) return libc().write(fd, buffer, count);
  return transferport(slot, fd, const_cast<void *>(buffer), count, -1, true);
}

__attribute__((visibility("default"))) ssize_t pread64(int fd, void *buffer, size_t count, off64_t offset) {
  int slot = portslot(fd);
  if (slot == -1) return libc().pread64(fd, buffer, count, offset);
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  return transferport(slot, fd, buffer, count, offset, false);
}

__attribute__((visibility("default"))) ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
  return pread64(fd, buffer, count, offset);
}

__attribute__((visibility("default"))) ssize_t __pread_chk(int fd, void *buffer, size_t count, off_t offset,
                                                           size_t size) {
  if (count > size) abort();
  return pread64(fd, buffer, count, offset);
}

__attribute__((visibility("default"))) ssize_t __pread64_chk(int fd, void *buffer, size_t count, off64_t offset,
                                                             size_t size) {
  if (count > size) abort();
  return pread64(fd, buffer, count, offset);
}

__attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void *buffer, size_t count, off64_t offset) {
  int slot = portslot(fd);
  if (slot == -1) return libc().pwrite64(fd, buffer, count, offset);
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  return transferport(slot, fd, const_cast<void *>(buffer), count, offset, true);
}

__attribute__((visibility("default"))) ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) {
  return pwrite64(fd, buffer, count, offset);
}

__attribute__((visibility("default"))) int close(int fd) {
  int slot = portslot(fd);
  if (slot == -1) return libc().close(fd);
  return closeport(slot, fd);
}

// The test API.

__attribute__((visibility("default"))) void tixorsim_reset(const tixorsim_settings *settings) {
  pthread_mutex_lock(&sim.lock);
  const int tracefd = sim.configured ? sim.settings.tracefd : -1;
  sim.settings = Settings{};
  sim.settings.dataregister = static_cast<uint8_t>(settings->dataregister);
  for (int channel = 0; channel < 2; ++channel) {
    sim.settings.inputs[channel] = countsignal(settings->counts[channel]);
  }
  sim.settings.absent = settings->absent != 0;
  sim.settings.tracefd = tracefd;
  resetport(sim.port, sim.settings.dataregister, sim.settings.inputs);
  startclock();
  sim.accesses = 0;
  sim.eventcount = 0;
  sim.configured = true;
  pthread_mutex_unlock(&sim.lock);
}

__attribute__((visibility("default"))) void tixorsim_setcount(int channel, unsigned count) {
  const Locked locked;
  if (channel == 0 || channel == 1) sim.port.inputs[channel] = countsignal(count);
}

__attribute__((visibility("default"))) void tixorsim_setsignal(int channel, const tixorsim_signal *signal) {
  const Locked locked;
  if (channel != 0 && channel != 1) return;
  sim.port.inputs[channel] = Signal{signal->waveform, static_cast<uint16_t>(signal->count), signal->first,
                                    signal->second, signal->period, signal->seed};
}

__attribute__((visibility("default"))) void tixorsim_settime(double seconds) {
  const Locked locked;
  sim.clockstopped = true;
  sim.stoppedtime = seconds;
}

__attribute__((visibility("default"))) void tixorsim_setabsent(int absent) {
  const Locked locked;
  sim.settings.absent = absent != 0;
}

__attribute__((visibility("default"))) void tixorsim_failaccess(unsigned nth, int step, int error) {
  const Locked locked;
  sim.settings.fault = Fault{sim.accesses + nth, step, error};
}

__attribute__((visibility("default"))) unsigned tixorsim_accesses(void) {
  const Locked locked;
  return sim.accesses;
}

__attribute__((visibility("default"))) int tixorsim_openports(void) {
  return openportcount.load(std::memory_order_acquire);
}

__attribute__((visibility("default"))) int tixorsim_dataregister(void) {
  const Locked locked;
  return sim.port.data;
}

__attribute__((visibility("default"))) size_t tixorsim_events(tixorsim_event *out, size_t max) {
  const Locked locked;
  const size_t kept = sim.eventcount < tracecapacity ? sim.eventcount : tracecapacity;
  for (size_t i = 0; i < kept && i < max; ++i) out[i] = sim.events[i];
  return kept;
}

__attribute__((visibility("default"))) void tixorsim_cleartrace(void) {
  const Locked locked;
  sim.eventcount = 0;
}

}  // extern "C"
