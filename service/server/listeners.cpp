/*
 * Gets the service its listening sockets, either opened from the options or taken over already
 * open, and brings both into the same Listener form. openlisteners gathers its sockets in a
 * private list that reaches `out` only when every one of them stands. adoptlisteners checks
 * descriptors opened elsewhere and leaves their `path` empty. removesockets relies on that: it
 * deletes a file only for a Listener with a path, and only while device and inode match what
 * openunix recorded.
 */
#include "server/listeners.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/address.h"
#include "system/privileges.h"

namespace service {

namespace {

std::string why(const std::string &what) { return what + ": " + std::strerror(errno); }

bool opentcp(const std::string &text, Listener &out, std::string &error) {
  const std::optional<Endpoint> endpoint = parseendpoint(text, error);
  if (!endpoint) return false;
  const int fd = ::socket(endpoint->family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = why("socket for " + text);
    return false;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (endpoint->family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&endpoint->address), endpoint->length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    error = why("cannot listen on " + text);
    ::close(fd);
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
  out.fd = fd;
  out.family = endpoint->family;
  out.name = describe(reinterpret_cast<sockaddr *>(&bound), length);
  return true;
}

// A socket file left by a service that is gone is removed; one that answers is another
// service's, and anything else is not ours to touch.
bool clearpath(const std::string &path, std::string &error) {
  struct stat info;
  // A missing file counts as success and leaves `error` alone; any other lstat failure is
  // reported. lstat does not follow links, so a symbolic link at the path is refused below, even
  // one that leads to a socket.
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT || (error = why(path), false);
  if (!S_ISSOCK(info.st_mode)) {
    error = path + " exists and is not a socket: remove it, or give another --socket";
    return false;
  }
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool answers = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  if (probe >= 0) ::close(probe);
  if (answers) {
    error = "another service listens on " + path;
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    error = why("cannot remove the stale socket " + path);
    return false;
  }
  return true;
}

bool openunix(const Options &options, Listener &out, std::string &error) {
  const std::string &path = options.socket;
  sockaddr_un address{};
  // The final zero needs a place too: with Linux's 108 bytes of sun_path, a path of 107 fits and
  // one of 108 is refused. The memcpy below relies on it.
  if (path.size() >= sizeof address.sun_path) {
    error = "the socket path " + path + " is longer than " + std::to_string(sizeof address.sun_path - 1) + " bytes";
    return false;
  }
  gid_t group = static_cast<gid_t>(-1);
  // Looked up before clearpath, so that a mistyped group fails with nothing removed from disk.
  if (!options.socketgroup.empty() && !findgroup(options.socketgroup, group)) {
    error = "--socket-group: there is no group '" + options.socketgroup + "'";
    return false;
  }
  if (!clearpath(path, error)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = why("socket");
    return false;
  }
  // Created with no access for anyone but the owner, then opened up to the mode asked for.
  const mode_t before = umask(0177);
  // 0777 without 0177 leaves 0600. The mask belongs to the whole process, so it is put back right
  // after the bind.
  const int bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  umask(before);
  struct stat info {};
  if (bound != 0 || ::listen(fd, SOMAXCONN) != 0 || lstat(path.c_str(), &info) != 0) {
    error = why("cannot listen on " + path);
    ::close(fd);
    return false;
  }
  // Filled in before the group and mode are set, since removesockets needs path, device and inode
  // to delete the file if that fails.
  out.fd = fd;
  out.family = AF_UNIX;
  out.name = "unix:" + path;
  out.path = path;
  out.device = info.st_dev;
  out.inode = info.st_ino;
  // The group changes while the mode is still 0600, so the group the file was created with never
  // gets access. A uid of -1 leaves the owner as it is.
  if ((group != static_cast<gid_t>(-1) && chown(path.c_str(), static_cast<uid_t>(-1), group) != 0) ||
      chmod(path.c_str(), options.socketmode) != 0) {
    error = why("cannot set the owner or the mode of " + path);
    removesockets({out});
    ::close(fd);
    return false;
  }
  return true;
}

}  // namespace

bool openlisteners(const Options &options, std::vector<Listener> &out, std::string &error) {
  std::vector<Listener> opened;
  auto fail = [&] {
    removesockets(opened);
    for (const Listener &listener : opened) ::close(listener.fd);
    return false;
  };
  if (!options.socket.empty()) {
    Listener listener;
    if (!openunix(options, listener, error)) return fail();
    opened.push_back(listener);
  }
  for (const std::string &text : options.listen) {
    Listener listener;
    if (!opentcp(text, listener, error)) return fail();
    opened.push_back(listener);
  }
  for (const std::string &text : options.http) {
    Listener listener;
    if (!opentcp(text, listener, error)) {
      error += " (the web page, --http)";
      return fail();
    }
    listener.http = true;
    opened.push_back(listener);
  }
  // Sockets adopted earlier count: with them in `out`, options that name none are accepted.
  if (opened.empty() && out.empty()) {
    error = "nothing to listen on: give --socket PATH or --listen ADDR:PORT";
    return false;
  }
  out.insert(out.end(), opened.begin(), opened.end());
  return true;
}

// Stops at the first descriptor that does not qualify; those before it stay in `out`, and none is
// closed here.
bool adoptlisteners(const std::vector<int> &fds, std::vector<Listener> &out, std::string &error) {
  for (const int fd : fds) {
    int type = 0, listening = 0, family = 0;
    socklen_t size = sizeof type;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    const bool stream = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
    size = sizeof listening;
    const bool listens = getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
    size = sizeof family;
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &size);
    if (!stream || !listens || (family != AF_UNIX && family != AF_INET && family != AF_INET6) ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
      error = "descriptor " + std::to_string(fd) + " handed in is not a listening stream socket (Unix or TCP)";
      return false;
    }
    Listener listener;
    listener.fd = fd;
    listener.family = family;
    listener.name = describe(reinterpret_cast<sockaddr *>(&bound), length);
    out.push_back(listener);
  }
  return true;
}

void removesockets(const std::vector<Listener> &listeners) {
  for (const Listener &listener : listeners) {
    if (listener.path.empty()) continue;
    struct stat info;
    // The path may by now lead to another service's socket; a file with a different device or
    // inode stays.
    if (lstat(listener.path.c_str(), &info) == 0 && info.st_dev == listener.device && info.st_ino == listener.inode) {
      unlink(listener.path.c_str());
    }
  }
}

}  // namespace service
