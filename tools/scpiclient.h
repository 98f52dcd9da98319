// A small blocking SCPI client, for the tool's commands run through tixor serve: one
// connection to a Unix socket or to TCP HOST:PORT, a message out and its line of answers back.
// It speaks what the service speaks: messages and responses are lines, the answers of one
// message come in one line separated by ';', and strings are quoted with '"' (doubled inside).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tixor {

class ScpiClient {
 public:
  enum class Outcome {
    connected,
    absent,   // nothing listens there: no such socket, a stale one, a TCP port refused
    refused,  // something is there but cannot be reached: error() says why
  };

  ScpiClient() = default;
  ~ScpiClient();
  ScpiClient(const ScpiClient &) = delete;
  ScpiClient &operator=(const ScpiClient &) = delete;

  // TARGET is HOST:PORT (an IPv6 address in brackets, [::1]:5025) when it has no '/' and
  // ends in :PORT, a Unix socket's path otherwise (./name:1 for a file whose name has a colon).
  static bool tcp(const std::string &target);
  // Connects, within `seconds`.
  Outcome connect(const std::string &target, double seconds);
  const std::string &error() const { return error_; }

  // Sends a message and waits for its line, as long as it takes (seconds < 0) or at most
  // `seconds`; with `stoppable`, a stop request (tixor's Ctrl-C) also ends the wait. nullopt
  // when the wait ended that way or the connection did (error() says which).
  std::optional<std::string> ask(const std::string &message, double seconds = -1, bool stoppable = false);
  // The connection was closed by the service (or broken).
  bool lost() const { return lost_; }

 private:
  int fd_ = -1;
  std::string pending_, error_;
  bool lost_ = false;
};

// The answers of one response line, split at the ';' that are outside strings.
std::vector<std::string> responses(const std::string &line);
// The elements of one answer, split at the ',' that are outside strings.
std::vector<std::string> elements(const std::string &answer);
// The text of a quoted string ("a ""b""" gives a "b"); any other element as it is.
std::string unquoted(const std::string &element);

}  // namespace tixor
