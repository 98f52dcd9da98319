// tixor serve: the interface as a lab instrument, SCPI over TCP and a Unix socket.
//
// The supervising process (serve()) owns the sockets, the connections and their sessions,
// and never loads the library. It starts the worker (runworker(), worker/worker.h), the one
// process that does, and starts it again when it ends.
#pragma once

#include <string>
#include <vector>

#include "instrument/workerprocess.h"

namespace service {

struct Options {
  std::vector<std::string> listen;  // ADDR:PORT, TCP; empty for none
  std::vector<std::string> http;    // ADDR:PORT of the web page (service/http/); empty for none
  std::string socket;               // the Unix socket's path; empty for none
  unsigned socketmode = 0660;
  std::string socketgroup;          // a group name or number; empty: the process's own
  std::vector<std::string> allow;   // CIDR prefixes of the TCP peers let in; empty: all
  size_t maxconnections = 256;
  size_t scanbuffer = 100000;       // readings per connection
  double sendtimeout = 10;          // seconds a client may leave an answer unread
  int readyfd = -1;                 // where to write the addresses and "ready"
  std::string user, group;          // as root: whom to become once the sockets are open
  WorkerCommand worker;
};

// The default Unix socket of a service started now: $TIXOR_SOCKET when set, else
// /run/tixor/tixor.sock as root and $XDG_RUNTIME_DIR/tixor.sock otherwise; empty when there
// is none to take.
std::string defaultsocket();

// Where a client looks for a running service, in this order: $TIXOR_SOCKET alone when set
// (so that tests never reach a real service), else the user's own service
// ($XDG_RUNTIME_DIR/tixor.sock, not as root) and the system's (/run/tixor/tixor.sock).
std::vector<std::string> servicesockets();

// Runs the service until SIGTERM or SIGINT. Returns the exit status (1 when it cannot start,
// with the reason on the standard error stream).
int serve(const Options &options);

}  // namespace service
