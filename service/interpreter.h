// The command layer: one program message of one session in, its response out. It knows no
// transport: the server's connections call it, and any other front end (a WebSocket) can.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "async/asio.h"
#include "session.h"

namespace service {

class Instrument;

class Interpreter {
 public:
  explicit Interpreter(Instrument &instrument);

  // Runs the units of the message in order. The response is the answers of its queries,
  // separated by ';' and ended by a newline, or empty when the message holds no query that
  // answered. Errors go to the session's queue; a command error discards the rest of the
  // message, an execution error does not.
  asio::awaitable<std::string> execute(std::shared_ptr<Session> session, std::string_view message);

 private:
  Instrument &instrument_;
};

}  // namespace service
