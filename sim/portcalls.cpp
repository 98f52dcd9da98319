#include "portcalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "realcalls.h"
#include "simulator.h"

namespace {

// fd + 1 of each open port descriptor; 0 for a free slot, `claimed` while an open fills it.
std::atomic<int> portfds[maxportfds];
std::atomic<int> openports;
constexpr int claimed = -1;

// The simulated time of the interface in use, for a conversion's signals (lock held).
double interfacetime() { return clockseconds(sim.interface().clock); }

void tracebyte(bool write, uint32_t address, uint8_t value) {
  if (sim.settings.tracefd == -1) return;
  char line[32];
  int length = snprintf(line, sizeof line, "%c %u 0x%02X\n", write ? 'W' : 'R', address, value);
  ssize_t ignored = libc().write(sim.settings.tracefd, line, static_cast<size_t>(length));
  (void)ignored;
}

// The fault set for this access (as this process counts them) and step, if any: the errno
// to fail with.
bool faulted(unsigned own, int step, int &error) {
  const Fault &f = sim.settings.fault;
  if (f.access != own || f.step != step) return false;
  error = f.error;
  return true;
}

}  // namespace

bool isportpath(const char *path) { return path != nullptr && strcmp(path, "/dev/port") == 0; }

int portslot(int fd) {
  if (fd < 0 || openports.load(std::memory_order_acquire) == 0) return -1;
  for (int i = 0; i < maxportfds; ++i) {
    if (portfds[i].load(std::memory_order_acquire) == fd + 1) return i;
  }
  return -1;
}

int openportcount() { return openports.load(std::memory_order_acquire); }

// Open, lseek and close take no lock: they touch this process's descriptors, count with
// atomic steps and append to the trace in one, so that a signal handler that calls the library
// in their midst finds nothing half done.
int openport(int flags) {
  ensureconfigured();
  Interface &interface = sim.interface();
  const unsigned access = __atomic_add_fetch(&interface.accesses, 1, __ATOMIC_RELAXED);
  const unsigned own = sim.ownaccesses.fetch_add(1, std::memory_order_relaxed) + 1;
  tixorsim_event event{TIXORSIM_CALL_OPEN, access, -1, flags, 0, -1, -1, -1, 0, 0};
  int error = 0;
  if (sim.settings.absent) {
    error = ENOENT;
  } else if (!faulted(own, TIXORSIM_OPEN, error)) {
    int slot = -1;
    for (int i = 0; i < maxportfds && slot == -1; ++i) {
      int free = 0;
      if (portfds[i].compare_exchange_strong(free, claimed, std::memory_order_acquire)) slot = i;
    }
    int fd = slot == -1 ? -1 : libc().open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd == -1) {
      error = slot == -1 ? EMFILE : errno;
      if (slot != -1) portfds[slot].store(0, std::memory_order_release);
    } else {
      sim.positions[slot] = 0;
      sim.slotaccess[slot] = access;
      sim.slotown[slot] = own;
      portfds[slot].store(fd + 1, std::memory_order_release);
      openports.fetch_add(1, std::memory_order_acq_rel);
      event.fd = fd;
      event.result = fd;
    }
  }
  event.error = error;
  record(interface, event);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return static_cast<int>(event.result);
}

long long seekport(int slot, int fd, long long offset, int whence) {
  tixorsim_event event{TIXORSIM_CALL_LSEEK, sim.slotaccess[slot], fd, static_cast<long>(offset), whence, -1, -1, -1, 0, 0};
  int error = 0;
  long long position = -1;
  if (!faulted(sim.slotown[slot], TIXORSIM_LSEEK, error)) {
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
  record(sim.interface(), event);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return position;
}

ssize_t transferport(int slot, int fd, void *buffer, size_t count, long long at, bool write) {
  const Locked locked;
  Interface &interface = locked.interface;
  const unsigned own = sim.slotown[slot];
  const long long start = at < 0 ? sim.positions[slot] : at;
  tixorsim_event event{write ? TIXORSIM_CALL_WRITE : TIXORSIM_CALL_READ, sim.slotaccess[slot], fd,
                       static_cast<long>(count), 0, static_cast<int>(start), -1, -1, 0, 0};
  int error = 0;
  size_t done = count;
  if (faulted(own, TIXORSIM_TRANSFER, error)) {
    done = 0;
  } else if (faulted(own, write ? TIXORSIM_SHORT_WRITE : TIXORSIM_SHORT_READ, error)) {
    error = 0;
    done = 0;
  } else {
    auto *bytes = static_cast<uint8_t *>(buffer);
    for (size_t i = 0; i < count; ++i) {
      const uint32_t address = static_cast<uint32_t>(start + static_cast<long long>(i));
      if (write) {
        writeportbyte(interface.port, address, bytes[i], interfacetime);
        vcdchanges(interface, sim.vcdwriter);
      } else {
        bytes[i] = readportbyte(interface.port, address);
      }
      stepclock(interface.clock);
      tracebyte(write, address, bytes[i]);
    }
    if (count > 0) event.value = bytes[0];
    if (at < 0) sim.positions[slot] = start + static_cast<long long>(count);
  }
  event.result = error != 0 ? -1 : static_cast<long>(done);
  event.error = error;
  record(interface, event);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

int closeport(int slot, int fd) {
  int error = 0;
  faulted(sim.slotown[slot], TIXORSIM_CLOSE, error);
  // As on Linux, the descriptor is released even when close reports an error.
  portfds[slot].store(0, std::memory_order_release);
  openports.fetch_sub(1, std::memory_order_acq_rel);
  if (libc().close(fd) == -1 && error == 0) error = errno;
  record(sim.interface(),
         tixorsim_event{TIXORSIM_CALL_CLOSE, sim.slotaccess[slot], fd, 0, 0, -1, -1, error != 0 ? -1 : 0, error, 0});
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}
