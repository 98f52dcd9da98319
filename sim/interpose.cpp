// The C library calls, taken over: on the path /dev/port and on the descriptors its opens
// give, the port device answers (portcalls.h); every other call goes to the C library.
//
// The 32-bit C library has separate 64-bit-offset entries; both forms of each call are
// covered, and the fortified forms that _FORTIFY_SOURCE builds call.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "export.h"
#include "portcalls.h"
#include "realcalls.h"

namespace {

// A mode is passed only with these flags, and reading an argument that was not passed is
// undefined. O_TMPFILE includes the bit of O_DIRECTORY, so all its bits are compared; otherwise a
// plain directory open would match.
int openmode(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

// The path must be exactly /dev/port; a null path does not match and goes to the C library.
int openfile(const char *path, int flags, int mode) {
  if (isportpath(path)) return openport(flags);
  return libc().open(path, flags, mode);
}

// The port's path is absolute, so dirfd plays no part in opening it.
int openatfile(int dirfd, const char *path, int flags, int mode) {
  if (isportpath(path)) return openport(flags);
  return libc().openat(dirfd, path, flags, mode);
}

off64_t seek(int fd, off64_t offset, int whence) {
  const int slot = portslot(fd);
  if (slot == -1) return libc().lseek64(fd, offset, whence);
  return seekport(slot, fd, offset, whence);
}

}  // namespace

extern "C" {

TIXORSIM_API int open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = openmode(flags, args);
  va_end(args);
  return openfile(path, flags, mode);
}

TIXORSIM_API int open64(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = openmode(flags, args);
  va_end(args);
  return openfile(path, flags, mode);
}

// The fortified forms carry no mode argument, so 0 is passed on.
TIXORSIM_API int __open_2(const char *path, int flags) { return openfile(path, flags, 0); }

TIXORSIM_API int __open64_2(const char *path, int flags) { return openfile(path, flags, 0); }

TIXORSIM_API int openat(int dirfd, const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = openmode(flags, args);
  va_end(args);
  return openatfile(dirfd, path, flags, mode);
}

TIXORSIM_API int openat64(int dirfd, const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = openmode(flags, args);
  va_end(args);
  return openatfile(dirfd, path, flags, mode);
}

TIXORSIM_API int __openat_2(int dirfd, const char *path, int flags) { return openatfile(dirfd, path, flags, 0); }

TIXORSIM_API int __openat64_2(int dirfd, const char *path, int flags) { return openatfile(dirfd, path, flags, 0); }

// A position past what off_t holds cannot be returned here.
TIXORSIM_API off_t lseek(int fd, off_t offset, int whence) {
  const off64_t position = seek(fd, offset, whence);
  // A failed seek gives -1, which is under the limit and passes through with the errno already
  // set.
  if (position > 0x7FFFFFFF) {
    errno = EOVERFLOW;
    return -1;
  }
  return static_cast<off_t>(position);
}

TIXORSIM_API off64_t lseek64(int fd, off64_t offset, int whence) { return seek(fd, offset, whence); }

TIXORSIM_API ssize_t read(int fd, void *buffer, size_t count) {
  int slot = portslot(fd);
  if (slot == -1) return libc().read(fd, buffer, count);
  // An offset of -1 tells transferport to use the descriptor's own position and to advance it by
  // the bytes transferred.
  return transferport(slot, fd, buffer, count, -1, false);
}

TIXORSIM_API ssize_t __read_chk(int fd, void *buffer, size_t count, size_t size) {
  // size is what the caller's buffer is known to hold; a larger count ends the process before
  // anything is written into it.
  if (count > size) abort();
  return read(fd, buffer, count);
}

TIXORSIM_API ssize_t write(int fd, const void *buffer, size_t count) {
  int slot = portslot(fd);
  if (slot == -1) return libc().write(fd, buffer, count);
  // The const can be cast away because transferport, when writing, only reads from the buffer.
  return transferport(slot, fd, const_cast<void *>(buffer), count, -1, true);
}

// The descriptor's own position stays put: after a seek to 888, a pread64 at 889 reads the status
// register and leaves the position at 888.
TIXORSIM_API ssize_t pread64(int fd, void *buffer, size_t count, off64_t offset) {
  int slot = portslot(fd);
  if (slot == -1) return libc().pread64(fd, buffer, count, offset);
  // This has to be refused here, because transferport takes a negative offset to mean the
  // descriptor's own position: it would read there and move it.
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  return transferport(slot, fd, buffer, count, offset, false);
}

// Widening the offset keeps its sign, so a negative one is still refused by pread64.
TIXORSIM_API ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
  return pread64(fd, buffer, count, offset);
}

TIXORSIM_API ssize_t __pread_chk(int fd, void *buffer, size_t count, off_t offset, size_t size) {
  if (count > size) abort();
  return pread64(fd, buffer, count, offset);
}

TIXORSIM_API ssize_t __pread64_chk(int fd, void *buffer, size_t count, off64_t offset, size_t size) {
  if (count > size) abort();
  return pread64(fd, buffer, count, offset);
}

TIXORSIM_API ssize_t pwrite64(int fd, const void *buffer, size_t count, off64_t offset) {
  int slot = portslot(fd);
  if (slot == -1) return libc().pwrite64(fd, buffer, count, offset);
  // As in pread64, a negative offset passed on would write at the descriptor's own position
  // instead of failing.
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  return transferport(slot, fd, const_cast<void *>(buffer), count, offset, true);
}

TIXORSIM_API ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) {
  return pwrite64(fd, buffer, count, offset);
}

// A port descriptor must go through closeport, which frees its slot as well as the real
// descriptor. Were only the real one closed, the next file given the same number would be taken
// for the port.
TIXORSIM_API int close(int fd) {
  int slot = portslot(fd);
  if (slot == -1) return libc().close(fd);
  return closeport(slot, fd);
}

}  // extern "C"
