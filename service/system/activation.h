// Socket activation: listening sockets that a service manager (systemd, or
// systemd-socket-activate) opened for this process and handed in at start, from descriptor 3
// up, as LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES say. Each socket carries a name (the
// socket unit's FileDescriptorName=): "scpi" for the instrument's sockets; every other
// listener of the service takes its own name in the same way ("http").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service {

class Activation {
 public:
  struct Socket {
    int fd;
    std::string name;
  };

  // Reads the variables and removes them from the environment. Variables meant for another
  // process (LISTEN_PID names another) are removed and ignored; variables that do not make
  // sense give false with the reason. The descriptors become close-on-exec.
  bool read(std::string &error);

  // The descriptors of that name, taken out of the set. Sockets handed in without
  // LISTEN_FDNAMES have no names: they are the instrument's, taken as "scpi".
  std::vector<int> take(const std::string &name);
  // The sockets nobody took.
  const std::vector<Socket> &rest() const { return sockets_; }

 private:
  bool named_ = false;
  std::vector<Socket> sockets_;
};

// True when this process was started with sockets handed in (without reading them).
bool socketactivated();

// True for the variables by which a service manager talks to this process alone (LISTEN_*,
// NOTIFY_SOCKET, WATCHDOG_*): a process it starts must not see them. `entry` is NAME=VALUE.
bool managervariable(std::string_view entry);

}  // namespace service
