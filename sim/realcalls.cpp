#include "realcalls.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

RealCalls real;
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

// The 64-bit-offset entries, so that files beyond 2 GiB keep working for the host.
void findreal() {
  find(real.open, "open64");
  find(real.openat, "openat64");
  find(real.close, "close");
  find(real.read, "read");
  find(real.write, "write");
  find(real.pread64, "pread64");
  find(real.pwrite64, "pwrite64");
  find(real.lseek64, "lseek64");
}

}  // namespace

const RealCalls &libc() {
  pthread_once(&realonce, findreal);
  return real;
}

// Found at load already, unless an earlier initialiser made a call: so that a signal handler
// never comes upon the lookup half done.
__attribute__((constructor)) static void findatload() { libc(); }
