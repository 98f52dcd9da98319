/*
 * Sends one state datagram to the socket named by NOTIFY_SOCKET and reports whether it went out
 * whole; without that variable it succeeds and does nothing.
 */
#include "system/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace service {

bool notifymanager(const std::string &state, std::string &error) {
  const char *name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || *name == '\0') return true;
  const std::string path = name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if ((path[0] != '/' && path[0] != '@') || path.size() > sizeof address.sun_path) {
    error = "NOTIFY_SOCKET=" + path + " is neither a socket path nor an abstract name";
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@') address.sun_path[0] = '\0';
  // An abstract name is exactly the bytes counted, so "@ab" adds 3 and no final zero, which would
  // become part of the name. A path such as "/run/n" adds 6 and its zero, unless it fills sun_path
  // completely.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                                  (path[0] == '/' && path.size() < sizeof address.sun_path ? 1 : 0));
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket for NOTIFY_SOCKET: ") + std::strerror(errno);
    return false;
  }
  const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr *>(&address), length);
  // Saved because close() may change errno before the message is built.
  const int why = errno;
  ::close(fd);
  if (sent != static_cast<ssize_t>(state.size())) {
    error = "cannot notify " + path + ": " + std::strerror(why);
    return false;
  }
  return true;
}

}  // namespace service
