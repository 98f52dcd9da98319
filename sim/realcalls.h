// The C library's own functions, found behind the simulator (RTLD_NEXT): every call that is
// not on the port device goes to them.
#pragma once

#include <sys/types.h>

struct RealCalls {
  int (*open)(const char *, int, ...);
  int (*openat)(int, const char *, int, ...);
  int (*close)(int);
  ssize_t (*read)(int, void *, size_t);
  ssize_t (*write)(int, const void *, size_t);
  ssize_t (*pread64)(int, void *, size_t, off64_t);
  ssize_t (*pwrite64)(int, const void *, size_t, off64_t);
  off64_t (*lseek64)(int, off64_t, int);
};

// Looks them all up at load or at the first call; a missing one ends the process (exit
// status 78).
const RealCalls &libc();
