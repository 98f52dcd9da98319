// What the SCPI server and the web page's server share: their settings, the accept loop,
// and the listening frame around it. The loop takes connections on one listening socket
// until its server stops, keeps out of programs started later every connection it takes,
// closes those of peers outside --allow without a word, and hands each other one on with
// the name the log gives it. Each server keeps its own connections; what it refuses past
// its limit, and how, is up to it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/asio.h"
#include "log.h"
#include "server/address.h"
#include "server/listeners.h"

namespace service {

struct ServerSettings {
  std::vector<Prefix> allow;
  size_t maxconnections = 256;                   // on each server's own count
  size_t scanbuffer = 100000;                    // readings of a session's scan
  std::chrono::milliseconds sendtimeout{10000};  // a peer that reads nothing this long is dropped
};

// TCP and Unix sockets alike.
using Acceptor = asio::basic_socket_acceptor<asio::generic::stream_protocol>;
using Socket = asio::generic::stream_protocol::socket;

struct AcceptSettings {
  std::string listener;  // the listening socket's name: a Unix peer is logged under it
  std::string what;      // after a refused peer's name in the log: "" or " (web)"
  const std::vector<Prefix> *allow;
  const bool *stopping;  // the server's: the loop ends once it is set
  const Log *log;
};

// Runs until the server stops or the acceptor is closed. `accepted` gets the connection
// (TCP_NODELAY set on TCP) and its peer's name.
using Accepted = std::function<void(Socket &&, const std::string &)>;
asio::awaitable<void> acceptloop(Acceptor &acceptor, AcceptSettings settings, Accepted accepted);

// A server's listening sockets: the listeners of the service that are its own (marked http
// for the web page's server, the others for SCPI's), an accept loop on each once started.
class Listening {
 public:
  Listening(asio::io_context &io, const std::vector<Listener> &listeners, bool http);
  // `what`, `allow` and `log` as AcceptSettings' (they must outlive the loops).
  void start(const std::string &what, const std::vector<Prefix> &allow, const Log &log, Accepted accepted);
  // Stops accepting: every acceptor is closed, and stopping() is true from then on.
  void stop();
  bool stopping() const { return stopping_; }

 private:
  asio::io_context &io_;
  std::vector<std::unique_ptr<Acceptor>> acceptors_;
  std::vector<std::string> names_;
  bool stopping_ = false;
};

}  // namespace service
