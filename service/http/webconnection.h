// One connection to the web server: HTTP requests in turn (keep-alive), each checked by
// the guard (http/guard.h) and answered from the page's files or the recording, until the
// connection closes or becomes the SCPI WebSocket (http/scpisocket.h).
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>

#include "http/beast.h"

namespace service {

class WebServer;
class ScpiSocket;

class WebConnection : public std::enable_shared_from_this<WebConnection> {
 public:
  WebConnection(WebServer &server, asio::generic::stream_protocol::socket socket, std::string peer);
  ~WebConnection();
  asio::awaitable<void> run();
  void end();

 private:
  // The refusal a request gets, or nothing when it may be answered.
  std::optional<http::response<http::string_body>> refusal(const Request &request) const;
  template <class Response>
  asio::awaitable<bool> send(Response &response);
  asio::awaitable<bool> answer(const Request &request);
  asio::awaitable<bool> download(const Request &request);

  WebServer &server_;
  WebStream stream_;
  std::string peer_;
  sockaddr_storage local_{};  // the address the connection came in on, for the Host check
  std::shared_ptr<ScpiSocket> websocket_;
  bool ended_ = false;
};

// The headers every response carries: no sniffing, no framing, no reading across origins,
// no referrer; the page's content security policy.
void securityheaders(http::response_header<> &header);

// A short plain-text response: an error, a refusal.
http::response<http::string_body> plainresponse(http::status status, unsigned version, const std::string &text);

}  // namespace service
