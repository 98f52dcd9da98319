// The SCPI transport: accepts connections on the listening sockets (TCP and Unix alike),
// refuses peers outside --allow and connections past the limit, and runs each connection:
// messages up to the newline in, through the command layer, responses out.
//
// Bounds: a message longer than maxmessage bytes gets -363 as its answer and the connection
// is closed; a connection reads its next message only once its last response is sent, so
// what it holds stays bounded; a client that leaves a response unread for sendtimeout
// seconds is dropped, alone.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "async/asio.h"
#include "interpreter.h"
#include "server/accept.h"
#include "server/address.h"
#include "server/listeners.h"

namespace service {

class Instrument;
class Connection;

inline constexpr size_t maxmessage = 65536;

class Server {
 public:
  // Takes the listeners not marked http.
  Server(asio::io_context &io, Instrument &instrument, const std::vector<Listener> &listeners, ServerSettings settings,
         Log log);
  ~Server();
  void start();
  // Stops accepting, ends every connection (and with them their scans).
  void stop();

 private:
  friend class Connection;
  void admit(Socket &&socket, const std::string &name);

  asio::io_context &io_;
  Instrument &instrument_;
  Interpreter interpreter_;
  ServerSettings settings_;
  Log log_;
  Listening listening_;
  std::set<std::shared_ptr<Connection>> connections_;
};

}  // namespace service
