// The worker: the one process of the service that loads the library. It is tixor itself,
// re-executed by the supervisor with its hidden worker option, so that its environment (the
// simulator's LD_PRELOAD under --sim) and, later, its privileges are its own.
#pragma once

#include <functional>
#include <string>

namespace service {

// Loads the library at `library` (a name the loader searches, or a path) and answers the
// requests on the channel `fd` (with the shared page on fd + 1, worker/protocol.h) until the
// channel closes or SIGTERM, SIGINT or SIGHUP asks it to stop; a call in progress is always
// finished first. `diagnose` explains an errno of
// the port device for the log. Returns the process's exit status.
int runworker(int fd, const std::string &library, const std::function<std::string(int)> &diagnose);

}  // namespace service
