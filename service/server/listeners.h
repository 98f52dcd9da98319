// Where the listening sockets come from: opened here from the options, or handed in by a
// socket activation and taken into the same form.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "serve.h"

namespace service {

struct Listener {
  int fd = -1;
  int family = 0;          // AF_UNIX, AF_INET, AF_INET6
  std::string name;        // "unix:/run/tixor/tixor.sock", "127.0.0.1:5025" (the bound port)
  bool http = false;       // the web page's (HTTP), not SCPI's
  std::string path;        // a Unix socket this process created, to remove at the end
  dev_t device = 0;        // ... and which file it is, so that a newer one is left alone
  ino_t inode = 0;
};

// Opens every listening socket of the options and adds them to `out`; on a failure closes
// those it opened, and returns false with the reason. Nothing to listen on at all is one.
bool openlisteners(const Options &options, std::vector<Listener> &out, std::string &error);

// Adds listening sockets handed in by a service manager (system/activation.h) to `out`:
// stream sockets that listen, Unix or TCP. Their Unix socket files are the manager's, never
// removed here. False with the reason for a descriptor that is no such socket.
bool adoptlisteners(const std::vector<int> &fds, std::vector<Listener> &out, std::string &error);

// Removes the Unix socket files this process created (still the same files).
void removesockets(const std::vector<Listener> &listeners);

}  // namespace service
