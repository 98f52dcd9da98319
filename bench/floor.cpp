/*
 * Repeats two library calls as bare system calls: each byte opens /dev/port, seeks to the port
 * number, moves one byte and closes again. Both sequences read the data register first, so that
 * the bits they do not drive are written back as found.
 */
#include "floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint16_t dataport = 888;
constexpr uint16_t statusport = 889;
constexpr unsigned bits = 10;

// The checks cost what the library's cost; a failure ends the benchmark, since its figures
// would not be those of the port path any more.
[[noreturn]] void failed(const char *step) {
  perror(step);
  exit(2);
}

int openport(uint16_t port) {
  const int fd = open("/dev/port", O_RDWR | O_CLOEXEC);
  if (fd == -1) failed("floor: open /dev/port");
  if (lseek(fd, port, SEEK_SET) == -1) failed("floor: lseek");
  return fd;
}

uint8_t readbyte(uint16_t port) {
  const int fd = openport(port);
  uint8_t byte;
  if (read(fd, &byte, 1) != 1) failed("floor: read");
  if (close(fd) == -1) failed("floor: close");
  return byte;
}

void writebyte(uint16_t port, uint8_t byte) {
  const int fd = openport(port);
  if (write(fd, &byte, 1) == -1) failed("floor: write");
  if (close(fd) == -1) failed("floor: close");
}

}  // namespace

void floorconverterread() {
  const uint8_t relays = readbyte(dataport) & 0x0F;
  writebyte(dataport, relays | 0x30);
  // Four accesses a turn: with the read and write before the loop and the write after it, 4 * 10 +
  // 3 = 43.
  for (unsigned bit = 0; bit < bits; ++bit) {
    writebyte(dataport, relays | 0xB0);
    readbyte(statusport);
    readbyte(statusport);
    writebyte(dataport, relays | 0x30);
  }
  writebyte(dataport, relays | 0x70);
}

void floorrelayswitch() {
  const uint8_t found = readbyte(dataport);
  // The high four bits stay: 0xA6 becomes 0xA1.
  writebyte(dataport, static_cast<uint8_t>((found & 0xF0) | 0x01));
}
