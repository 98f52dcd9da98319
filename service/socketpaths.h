// Where the service's Unix socket is: where a service started now listens by default, and
// where a client (tixor's commands) looks for a running one.
#pragma once

#include <string>
#include <vector>

namespace service {

// The system's service socket, /run/tixor/tixor.sock: the file's name (the user's socket
// takes it too) in the system's folder for it.
inline constexpr const char *systemsocketfolder = "/run/tixor";
inline constexpr const char *socketname = "tixor.sock";
std::string systemsocket();

// The default Unix socket of a service started now: $TIXOR_SOCKET when set, else
// /run/tixor/tixor.sock as root and $XDG_RUNTIME_DIR/tixor.sock otherwise; empty when there
// is none to take.
std::string defaultsocket();

// Where a client looks for a running service, in this order: $TIXOR_SOCKET alone when set
// (so that tests never reach a real service), else the user's own service
// ($XDG_RUNTIME_DIR/tixor.sock, not as root) and the system's (/run/tixor/tixor.sock).
std::vector<std::string> servicesockets();

}  // namespace service
