// tixor serve: the interface as a lab instrument, SCPI over TCP and a Unix socket.
//
// The supervising process (serve()) owns the sockets, the connections and their sessions,
// and never loads the library. It starts the worker (runworker(), worker/worker.h), the one
// process that does, and starts it again when it ends.
#pragma once

#include <string>
#include <vector>

#include "instrument/workerprocess.h"
#include "socketpaths.h"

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

// Runs the service until SIGTERM or SIGINT. Returns the exit status (1 when it cannot start,
// with the reason on the standard error stream).
int serve(const Options &options);

}  // namespace service
