// Before the library is loaded on the real interface, tixor opens /dev/port itself: the
// library would end the process with a terse report, where a person needs the cause and the
// remedy.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tixor.h"

namespace tixor {

namespace {

bool hasrawio() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_RAWIO / 32].effective & (1u << (CAP_SYS_RAWIO % 32))) != 0;
}

std::string lockdowntext() {
  std::ifstream file("/sys/kernel/security/lockdown");
  std::string text;
  std::getline(file, text);
  return text;
}

// The mode in force: the word in brackets of "none [integrity] confidentiality".
std::string lockdownmode(const std::string &text) {
  const size_t open = text.find('['), close = text.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return text.substr(open + 1, close - open - 1);
}

}  // namespace

std::string devicediagnosis(int error, bool rawio, const std::string &lockdown, const std::string &besidelibrary) {
  std::ostringstream out;
  out << "tixor: the port device /dev/port cannot be opened for reading and writing: " << strerror(error) << " ("
      << (strerrorname_np(error) != nullptr ? strerrorname_np(error) : "?") << ").\n";
  const std::string mode = lockdownmode(lockdown);
  if (error == ENOENT) {
    out << "  This system has no /dev/port: its kernel is built without the port device, or this is a\n"
           "  container or virtual machine that does not offer it.\n"
           "  Run tixor on the PC that carries the interface, with a kernel that has /dev/port.\n";
  } else if (error == EPERM && !rawio) {
    out << "  Opening /dev/port takes the capability CAP_SYS_RAWIO, which this process does not have.\n"
           "  Run tixor as root (sudo tixor ...), or give the program the capability:\n"
           "  sudo setcap cap_sys_rawio+ep \"$(command -v tixor)\".\n"
           "  The loader then ignores the library path relative to the program: unless the library is\n"
           "  in one of the loader's own folders (/usr/lib/i386-linux-gnu, or /usr/local/lib/i386-linux-gnu\n"
           "  after ldconfig), tixor needs --library with its full path:\n"
           "  tixor --library "
        << (besidelibrary.empty() ? "/FULL/PATH/liblxtixor.so" : besidelibrary) << " COMMAND.\n";
  } else if (error == EPERM && !mode.empty() && mode != "none") {
    out << "  The kernel is locked down (mode \"" << mode << "\" in /sys/kernel/security/lockdown), as it is\n"
           "  when the machine starts with Secure Boot: it refuses /dev/port even to root.\n"
           "  Turn Secure Boot off in the firmware set-up, or start a kernel without lockdown, to use\n"
           "  the interface.\n";
  } else if (error == EPERM) {
    out << "  The kernel refused /dev/port although this process has CAP_SYS_RAWIO: a security module or\n"
           "  the container's policy forbids it. Allow raw port access there, or run tixor outside it.\n";
  } else if (error == EACCES) {
    out << "  The file permissions of /dev/port do not let this user open it for reading and writing\n"
           "  (normally it belongs to root, mode 0640). Run tixor as root (sudo tixor ...).\n";
  } else {
    out << "  The library needs /dev/port open for reading and writing for every byte it moves.\n";
  }
  out << "  To try tixor without the interface, run it on the simulator: tixor --sim COMMAND.\n";
  return out.str();
}

std::string diagnosedevice(int error) { return devicediagnosis(error, hasrawio(), lockdowntext(), ""); }

// Exits with status 3 and the diagnosis when /dev/port does not open for reading and writing.
void checkdevice(std::string (*besidelibrary)()) {
  const int fd = open("/dev/port", O_RDWR | O_CLOEXEC);
  if (fd != -1) {
    close(fd);
    return;
  }
  const int error = errno;
  const bool rawio = hasrawio();
  // Only the remedy of a missing capability names the library beside the tool.
  const std::string beside = error == EPERM && !rawio ? besidelibrary() : "";
  std::fputs(devicediagnosis(error, rawio, lockdowntext(), beside).c_str(), stderr);
  // A right that this user lacks is the service's to hold: no service answered on the default
  // socket, or the command would have gone through it.
  if (error == EACCES || (error == EPERM && !rawio)) {
    std::fputs("  Or let the service own the interface (sudo systemctl enable --now tixor.socket, or sudo tixor\n"
               "  serve), with this user in its group (tixor): tixor then goes through it, and needs neither.\n",
               stderr);
  }
  std::exit(exitdevice);
}

}  // namespace tixor
