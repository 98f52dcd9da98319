/*
 * Works out socket paths from the environment and the effective user, without checking that
 * anything is there.
 */
#include "socketpaths.h"

#include <unistd.h>

#include <cstdlib>

namespace service {

namespace {

// An unset variable and an empty one come out the same, so an empty TIXOR_SOCKET counts as not
// set.
std::string variable(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The user's own service's socket, when there is a runtime folder to put it in.
std::string usersocket() {
  const std::string folder = variable("XDG_RUNTIME_DIR");
  return folder.empty() ? std::string() : folder + "/" + socketname;
}

}  // namespace

std::string systemsocket() { return std::string(systemsocketfolder) + "/" + socketname; }

std::string defaultsocket() {
  if (!variable("TIXOR_SOCKET").empty()) return variable("TIXOR_SOCKET");
  return geteuid() == 0 ? systemsocket() : usersocket();
}

std::vector<std::string> servicesockets() {
  if (!variable("TIXOR_SOCKET").empty()) return {variable("TIXOR_SOCKET")};
  std::vector<std::string> out;
  // Without XDG_RUNTIME_DIR the user's entry is left out, so the list never holds an empty path.
  if (geteuid() != 0 && !usersocket().empty()) out.push_back(usersocket());
  out.push_back(systemsocket());
  return out;
}

}  // namespace service
