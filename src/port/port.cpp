#include "port/port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "frame/failure.h"

namespace {

constexpr char portdevice[] = "/dev/port";

// A read that returns a count other than 1 (end of the device, for instance).
constexpr int32_t shortread = 100;

// Opened read-write for reads as well as writes. O_CLOEXEC is added for safety: the kernel
// checks the right to raw port access only at open, so a descriptor inherited by a program
// that another host thread starts while an access is under way would hand it the ports.
constexpr int openflags = O_RDWR | O_CLOEXEC;

// Ends a failed access: closes the descriptor when the open had given one (without looking
// at the outcome) and raises the error. The detection address is the return address of this
// call, inside the access that found the failure.
[[noreturn]] __attribute__((noinline)) void failaccess(int fd, int32_t code) {
  const void *at = __builtin_extract_return_addr(__builtin_return_address(0));
  if (fd != -1) close(fd);
  raiseioerror(EInOutError{code, at});
}

int openport(uint16_t port) {
  int fd = open(portdevice, openflags);
  if (fd == -1) failaccess(-1, errno);
  if (lseek(fd, port, SEEK_SET) == -1) failaccess(fd, errno);
  return fd;
}

void closeport(int fd) {
  if (close(fd) == -1) failaccess(-1, errno);
}

}  // namespace

uint16_t readport(uint16_t port) {
  int fd = openport(port);
  uint8_t byte;
  ssize_t count = read(fd, &byte, 1);
  if (count == -1) failaccess(fd, errno);
  if (count != 1) failaccess(fd, shortread);
  closeport(fd);
  return byte;
}

void writeport(uint16_t port, uint16_t value) {
  int fd = openport(port);
  uint8_t byte = static_cast<uint8_t>(value);
  if (write(fd, &byte, 1) == -1) failaccess(fd, errno);
  closeport(fd);
}
