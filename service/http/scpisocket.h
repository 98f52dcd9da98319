// The web page's SCPI connection: a WebSocket at /scpi on which the page is a client of the
// command layer (interpreter.h) like a TCP connection, with a session of its own (error
// queue, status registers, scan).
//
// From the page: each text message is one SCPI program message (a newline at its end is
// optional), at most 65536 bytes. To the page, JSON text messages:
//   {"reply":"..."}    one for each message, in order: its response without the newline,
//                      "" when it holds no query that answered;
//   {"readings":"2.5,0.000213,0,...","start":1766390000123.456}
//                      the readings of this session's scan as they arrive, in the format of
//                      DATA:REMove? (volts,seconds,channel), taken out of the scan's buffer
//                      (the stream takes its place); "start" is the scan's start in
//                      milliseconds since 1970 (UTC), so that start + seconds is the time
//                      of each reading.
// The next message is read once the reply of the last one is sent; readings are sent at most
// every few milliseconds, together, and never while the page has not taken the last ones:
// a page that reads nothing holds up only itself (its scan buffer drops the oldest), and is
// dropped after the send timeout.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "async/wait.h"
#include "http/beast.h"
#include "session.h"

namespace service {

class WebServer;

class ScpiSocket : public std::enable_shared_from_this<ScpiSocket> {
 public:
  ScpiSocket(WebServer &server, websocket::stream<WebStream> socket, std::string peer);
  ~ScpiSocket();
  // Accepts the WebSocket that the request asks for, then serves it until it closes.
  asio::awaitable<void> run(Request request);
  void end();

 private:
  asio::awaitable<void> writer();
  asio::awaitable<void> streamer();
  void queue(std::string frame);

  WebServer &server_;
  websocket::stream<WebStream> socket_;
  std::string peer_;
  std::shared_ptr<Session> session_;
  std::deque<std::string> outgoing_;
  Condition queued_, drained_;
  asio::steady_timer stall_, spacing_;
  // The scan's start as the page gets it, worked out once per scan: the two clocks are read
  // at different instants, so a fresh conversion for every frame would move it by microseconds.
  int64_t startconverted_ = -1;
  std::string start_;
  bool ended_ = false;
};

}  // namespace service
