/*
 * Makes the default socket's folder and hands it and the socket files to the service's user.
 * Giving files away with chown takes root, so both must run before becomeidentity.
 */
#include "system/socketfolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socketpaths.h"

namespace service {

bool preparesocketfolder(const std::string &socket, const Identity *owner, std::string &error) {
  if (socket != systemsocket() || access(systemsocketfolder, F_OK) == 0) return true;
  // EEXIST covers a folder made by another process since the access check; it is then given to the
  // owner as well.
  if (mkdir(systemsocketfolder, 0755) != 0 && errno != EEXIST) {
    error = std::string("cannot make ") + systemsocketfolder + ": " + std::strerror(errno);
    return false;
  }
  if (owner != nullptr && chown(systemsocketfolder, owner->uid, owner->gid) != 0) {
    error = std::string("cannot give ") + systemsocketfolder + " to " + owner->user + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool handsocketsto(const std::vector<Listener> &listeners, const Identity &identity, bool keepgroup,
                   std::string &error) {
  for (const Listener &listener : listeners) {
    if (listener.path.empty()) continue;
    // A group of -1 tells chown to leave the file's group as it is.
    if (chown(listener.path.c_str(), identity.uid, keepgroup ? static_cast<gid_t>(-1) : identity.gid) != 0) {
      error = "cannot give " + listener.path + " to " + identity.user + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace service
