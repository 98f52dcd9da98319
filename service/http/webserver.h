// The web page's server (tixor serve --http): HTTP/1.1 and WebSocket with Boost.Beast, on
// the service's event loop, on listening sockets of their own. It serves
//   GET /               the page, and its files (http/assets.h): nothing comes from elsewhere;
//   GET /recording.csv  the service's recording (recording/recorder.h), as recorded so far;
//   /scpi               a WebSocket on which the page is an SCPI client of the command layer
//                       like any other connection (http/scpisocket.h).
//
// Security, since a page of any other site that a visitor opens could otherwise reach the
// instrument through the visitor's browser (http/guard.h):
// - every request's Host must name the address it came in on (DNS rebinding);
// - the WebSocket, and any request other than GET or HEAD, must come with this page's own
//   Origin; a request with another Origin is refused whatever it is;
// - nothing here changes state but the WebSocket: every other method is refused (405);
// - no CORS header is ever sent, pages may not be framed (X-Frame-Options, CSP
//   frame-ancestors), and responses may not be read across origins (CORP same-origin);
// - --allow applies to its peers as to SCPI's, and so does --max-connections (on its own count).
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "async/asio.h"
#include "interpreter.h"
#include "log.h"
#include "server/accept.h"
#include "server/address.h"
#include "server/listeners.h"

namespace service {

class Instrument;
class WebConnection;

class WebServer {
 public:
  // Takes the listeners marked http.
  WebServer(asio::io_context &io, Instrument &instrument, const std::vector<Listener> &listeners, ServerSettings settings,
            Log log);
  ~WebServer();
  void start();
  // Stops accepting and ends every connection, WebSockets and their scans included.
  void stop();

 private:
  friend class WebConnection;
  friend class ScpiSocket;
  void admit(Socket &&socket, const std::string &name);

  asio::io_context &io_;
  Instrument &instrument_;
  Interpreter interpreter_;
  ServerSettings settings_;
  Log log_;
  std::string machine_;  // this machine's name, a Host that is let in
  Listening listening_;
  std::set<std::shared_ptr<WebConnection>> connections_;
};

}  // namespace service
