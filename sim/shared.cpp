#include "shared.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "realcalls.h"

namespace {

constexpr uint32_t sharedmagic = 0x54584931;  // "TXI1"

void setup(Interface &interface, const Interface &initial) {
  copyinterface(interface, initial);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&interface.lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  interface.size = sizeof(Interface);
  // The mark comes last: a process that dies before it leaves a file that the next one sets up.
  __atomic_store_n(&interface.magic, sharedmagic, __ATOMIC_RELEASE);
}

Interface *mapopen(int fd, const Interface &initial, bool &created) {
  struct stat status;
  if (fstat(fd, &status) != 0) return nullptr;
  if (!S_ISREG(status.st_mode) || (status.st_size != 0 && status.st_size != sizeof(Interface))) {
    errno = EINVAL;
    return nullptr;
  }
  if (status.st_size == 0 && ftruncate(fd, sizeof(Interface)) != 0) return nullptr;
  void *mapping = mmap(nullptr, sizeof(Interface), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) return nullptr;
  auto *interface = static_cast<Interface *>(mapping);
  const uint32_t magic = __atomic_load_n(&interface->magic, __ATOMIC_ACQUIRE);
  created = magic == 0;
  if (created) {
    setup(*interface, initial);
  } else if (magic != sharedmagic || interface->size != sizeof(Interface)) {
    munmap(mapping, sizeof(Interface));
    errno = EINVAL;
    return nullptr;
  }
  return interface;
}

}  // namespace

Interface *mapshared(const char *path, const Interface &initial, bool &created) {
  const int fd = libc().open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd == -1) return nullptr;
  // Held while the file is looked at and set up, so that one process sets it up and the
  // others join what it made. The mapping outlives the descriptor, and keeps the open file
  // (and a lock on it) alive with it: the lock is given back explicitly.
  Interface *interface = nullptr;
  if (flock(fd, LOCK_EX) == 0) {
    interface = mapopen(fd, initial, created);
    const int error = errno;
    flock(fd, LOCK_UN);
    errno = error;
  }
  const int error = errno;
  libc().close(fd);
  errno = error;
  return interface;
}

void unmapshared(Interface *interface) { munmap(interface, sizeof(Interface)); }
