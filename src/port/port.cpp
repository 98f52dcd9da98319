// The port access: one open, seek, transfer and close per byte, on the port device.
#include "port/port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "failure/failure.h"

namespace lxtixor {
namespace {

constexpr char port_device[] = "/dev/port";

// A read that returns a count other than 1 (end of the device, for instance).
constexpr int32_t short_read = 100;

// A write that returns a count other than 1: the byte was not written ("Disque plein", as for
// a short write to a full disk). The kernel's device never does this; an interposer may.
constexpr int32_t short_write = 101;

// Opened read-write for reads as well as writes. O_CLOEXEC is added for safety: the kernel
// checks the right to raw port access only at open, so a descriptor inherited by a program
// that another host thread starts while an access is under way would hand it the ports.
constexpr int open_flags = O_RDWR | O_CLOEXEC;

// Ends a failed access: closes the descriptor when the open had given one (without looking
// at the outcome) and raises the error. The detection address is the return address of this
// call, inside the access that found the failure.
[[noreturn]] __attribute__((noinline)) void fail_access(int fd, int32_t code) {
  const void *at = __builtin_extract_return_addr(__builtin_return_address(0));
  if (fd != -1) close(fd);
  raise_io_error(EInOutError{code, at});
}

int open_port(uint16_t port) {
  int fd = open(port_device, open_flags);
  if (fd == -1) fail_access(-1, errno);
  if (lseek(fd, port, SEEK_SET) == -1) fail_access(fd, errno);
  return fd;
}

void close_port(int fd) {
  if (close(fd) == -1) fail_access(-1, errno);
}

}  // namespace

uint16_t read_port(uint16_t port) {
  int fd = open_port(port);
  uint8_t byte;
  ssize_t count = read(fd, &byte, 1);
  if (count == -1) fail_access(fd, errno);
  if (count != 1) fail_access(fd, short_read);
  close_port(fd);
  return byte;
}

void write_port(uint16_t port, uint16_t value) {
  int fd = open_port(port);
  uint8_t byte = static_cast<uint8_t>(value);
  ssize_t count = write(fd, &byte, 1);
  if (count == -1) fail_access(fd, errno);
  if (count != 1) fail_access(fd, short_write);
  close_port(fd);
}

}  // namespace lxtixor
