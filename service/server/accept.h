// The accept loop that the SCPI server and the web page's server share: it takes connections
// on one listening socket until its server stops, keeps out of programs started later every
// connection it takes, closes those of peers outside --allow without a word, and hands each
// other one on with the name the log gives it. What a server refuses past its limit, and
// how, is up to it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "async/asio.h"
#include "instrument/workerprocess.h"
#include "server/address.h"

namespace service {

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
asio::awaitable<void> acceptloop(Acceptor &acceptor, AcceptSettings settings,
                                 std::function<void(Socket &&, const std::string &)> accepted);

}  // namespace service
