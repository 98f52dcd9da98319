// Readiness notification to a service manager: one datagram to the socket that
// NOTIFY_SOCKET names (a path, or @ for an abstract name), such as "READY=1" once the
// service listens and serves, "STOPPING=1" when it begins to stop, "STATUS=..." for a line
// that `systemctl status` shows. Without NOTIFY_SOCKET nothing is sent.
#pragma once

#include <string>

namespace service {

// Sends the state; false with the reason when NOTIFY_SOCKET is set and the datagram cannot
// be sent.
bool notifymanager(const std::string &state, std::string &error);

}  // namespace service
