// The interface behind QEMU's parallel port, for the guest test: preloaded into QEMU alone
// (an x86_64 program), it answers the parallel-port ioctls that QEMU makes in pass-through
// mode (-chardev parallel,path=FILE) with the simulator's model of the interface: the data
// latch at 888 and the status register at 889, fed by the two converters (sim/device.h,
// sim/converters.h, compiled here a second time for x86_64).
//
//   TIXOR_QEMU_PORT    the FILE given to QEMU's parallel chardev (any plain file); the ioctls
//                      on it are answered here, every other call goes to the C library
//   TIXOR_QEMU_INPUTS  a file whose last complete line "inputs<TAB>COUNT0<TAB>COUNT1" gives
//                      the converter inputs (0-1023); other lines are left alone. The guest
//                      writes its report, with such lines, to its second serial port, which
//                      QEMU writes into this file. No such line yet: both inputs are 0
//   TIXOR_QEMU_DATA    the data latch at power-on, 0-255; default 0
//
// QEMU turns each guest access into one ioctl in its vCPU thread, and writes a serial port's
// bytes to its file as the guest sends them, so a line the guest has drained from its serial
// port is in the file before the guest's next port access.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "device.h"

namespace {

[[noreturn]] void stop(const std::string &message) {
  std::fprintf(stderr, "qemuport: %s\n", message.c_str());
  std::fflush(stderr);
  _exit(78);
}

struct Interface {
  dev_t device = 0;
  ino_t inode = 0;
  int inputsfd = -1;
  off_t inputsread = 0;  // how much of the inputs file is parsed
  std::string partial;   // the inputs file's last line, still without its newline
  uint16_t counts[2] = {0, 0};
  Port port{};
  uint8_t control = 0;
};

Interface interface;
std::once_flag configured;
std::mutex lock;

unsigned number(const char *variable, const char *text, unsigned high) {
  char *end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value > high) {
    stop(std::string(variable) + "=" + text + ": expected a number 0-" + std::to_string(high));
  }
  return static_cast<unsigned>(value);
}

void configure() {
  const char *path = std::getenv("TIXOR_QEMU_PORT");
  struct stat file {};
  if (path == nullptr || stat(path, &file) != 0) {
    interface.inode = 0;  // nothing to answer: every ioctl passes through
    return;
  }
  interface.device = file.st_dev;
  interface.inode = file.st_ino;
  if (const char *inputs = std::getenv("TIXOR_QEMU_INPUTS"); inputs != nullptr) {
    interface.inputsfd = open(inputs, O_RDONLY | O_CLOEXEC);
    if (interface.inputsfd == -1) stop(std::string("TIXOR_QEMU_INPUTS=") + inputs + ": " + std::strerror(errno));
  }
  const char *data = std::getenv("TIXOR_QEMU_DATA");
  const Signal zero[2] = {countsignal(0), countsignal(0)};
  resetport(interface.port, data != nullptr ? static_cast<uint8_t>(number("TIXOR_QEMU_DATA", data, 255)) : 0, zero);
}

bool isport(int fd) {
  std::call_once(configured, configure);
  struct stat file {};
  return interface.inode != 0 && fstat(fd, &file) == 0 && file.st_dev == interface.device &&
         file.st_ino == interface.inode;
}

// Takes in what the guest has written to the inputs file since the last look.
void updateinputs() {
  if (interface.inputsfd == -1) return;
  char buffer[4096];
  ssize_t count;
  while ((count = pread(interface.inputsfd, buffer, sizeof buffer, interface.inputsread)) > 0) {
    interface.inputsread += count;
    interface.partial.append(buffer, static_cast<size_t>(count));
    size_t newline;
    while ((newline = interface.partial.find('\n')) != std::string::npos) {
      std::string line = interface.partial.substr(0, newline);
      interface.partial.erase(0, newline + 1);
      static constexpr char word[] = "inputs\t";
      if (line.compare(0, sizeof word - 1, word) != 0) continue;
      unsigned first, second;
      char extra;
      if (std::sscanf(line.c_str() + sizeof word - 1, "%u %u %c", &first, &second, &extra) != 2 || first > 1023 ||
          second > 1023) {
        stop("the guest set the inputs with \"" + line + "\": expected two counts 0-1023");
      }
      interface.counts[0] = static_cast<uint16_t>(first);
      interface.counts[1] = static_cast<uint16_t>(second);
    }
  }
}

double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

int answer(unsigned long request, void *argument) {
  std::lock_guard<std::mutex> guard(lock);
  auto *byte = static_cast<unsigned char *>(argument);
  switch (request) {
    case PPCLAIM:
    case PPRELEASE:
    case PPYIELD:
    case PPEXCL:
    case PPSETMODE:
    case PPDATADIR:
      return 0;
    case PPRDATA:
      *byte = readportbyte(interface.port, dataaddress);
      return 0;
    case PPRSTATUS:
      *byte = readportbyte(interface.port, statusaddress);
      return 0;
    case PPWDATA:
      if (interface.port.converters.phase != ConverterBus::Phase::frame) {
        updateinputs();
        interface.port.inputs[0] = countsignal(interface.counts[0]);
        interface.port.inputs[1] = countsignal(interface.counts[1]);
      }
      writeportbyte(interface.port, dataaddress, *byte, now);
      return 0;
    case PPRCONTROL:
      *byte = interface.control;
      return 0;
    case PPWCONTROL:
      interface.control = *byte;
      return 0;
    default:
      errno = ENOTTY;  // the modes and IEEE 1284 transfers the interface does not have
      return -1;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void *argument = va_arg(arguments, void *);
  va_end(arguments);
  if (_IOC_TYPE(request) == PP_IOCTL && isport(fd)) return answer(request, argument);
  const long result = syscall(SYS_ioctl, fd, request, argument);
  return static_cast<int>(result);
}
