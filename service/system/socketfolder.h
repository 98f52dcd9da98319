// The Unix socket's file and folder for a service started by hand as root.
#pragma once

#include <string>
#include <vector>

#include "server/listeners.h"
#include "system/privileges.h"

namespace service {

// The system's socket folder (/run/tixor, of the default socket) is made when missing, as
// systemd would make it for the socket unit: mode 0755, owned by `owner` when the service
// will run as that user, so that it can remove its socket at the end. Any other path is
// the user's to provide. False with the reason.
bool preparesocketfolder(const std::string &socket, const Identity *owner, std::string &error);

// Gives the socket files this process created to the identity the service becomes: the
// user always, the group unless --socket-group chose one.
bool handsocketsto(const std::vector<Listener> &listeners, const Identity &identity, bool keepgroup,
                   std::string &error);

}  // namespace service
