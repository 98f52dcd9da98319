/*
 * Runs one WebSocket with three coroutines on the socket's executor. run reads a message, has the
 * interpreter execute it and queues the reply; streamer turns the session's buffered readings into
 * frames; writer alone writes to the socket, since only one write may be in progress at a time.
 * They meet at outgoing_: queued_ wakes the writer, drained_ wakes those waiting for a frame to be
 * gone. end sets ended_, which every loop checks after it wakes.
 */
#include "http/scpisocket.h"

#include <time.h>

#include <cstdio>

#include "commands/scanning.h"
#include "http/webconnection.h"
#include "http/webserver.h"
#include "instrument/instrument.h"
#include "server/server.h"
#include "worker/protocol.h"

namespace service {

namespace {

// Readings go out together, at most this often: a fast scan costs the service a few hundred
// messages a second at most, and the page sees each reading within a few milliseconds.
constexpr auto readingspacing = std::chrono::milliseconds(5);

std::string jsonstring(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A time of the monotonic clock as milliseconds since 1970.
double epochmilliseconds(int64_t monotonic) {
  const int64_t before = protocol::monotonic();
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  const int64_t now = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  // The age of the instant is taken from the wall clock: for monotonic = 5 s and before = 7 s the
  // result is the present time less 2000 ms.
  return static_cast<double>(now - (before - monotonic)) / 1e6;
}

}  // namespace

// The session and the timers take their executor from socket_, so socket_ must stay declared ahead
// of them in the class.
ScpiSocket::ScpiSocket(WebServer &server, websocket::stream<WebStream> socket, std::string peer)
    : server_(server), socket_(std::move(socket)), peer_(std::move(peer)),
      session_(std::make_shared<Session>(socket_.get_executor(), server.instrument_.scheduler(),
                                         server.settings_.scanbuffer)),
      queued_(socket_.get_executor()), drained_(socket_.get_executor()), stall_(socket_.get_executor()),
      spacing_(socket_.get_executor()) {}

ScpiSocket::~ScpiSocket() = default;

void ScpiSocket::end() {
  if (ended_) return;
  // Set before the notifications, so that a coroutine they wake finds it true and leaves its loop.
  // It also makes a second call do nothing.
  ended_ = true;
  endsession(*session_, server_.instrument_.scheduler());
  queued_.notify();
  drained_.notify();
  spacing_.cancel();
  stall_.cancel();
  boost::system::error_code ignored;
  beast::get_lowest_layer(socket_).socket().shutdown(asio::socket_base::shutdown_both, ignored);
  beast::get_lowest_layer(socket_).close();
}

void ScpiSocket::queue(std::string frame) {
  outgoing_.push_back(std::move(frame));
  queued_.notify();
}

asio::awaitable<void> ScpiSocket::writer() {
  // The coroutine is detached, so this pointer is what keeps the object alive while it runs.
  auto self = shared_from_this();
  while (!ended_) {
    if (outgoing_.empty()) {
      co_await queued_.wait();
      continue;
    }
    stall_.expires_after(server_.settings_.sendtimeout);
    stall_.async_wait([self](boost::system::error_code ec) {
      // A finished write cancels the timer, which arrives here as an error and is ignored.
      if (ec || self->ended_) return;
      self->server_.log_(self->peer_ + " left the page's messages unread: dropped");
      self->end();
    });
    boost::system::error_code ec;
    socket_.text(true);
    co_await socket_.async_write(asio::buffer(outgoing_.front()), asio::redirect_error(asio::use_awaitable, ec));
    stall_.cancel();
    if (ec) break;
    // The frame stays in the deque while it is written, as the write only refers to its bytes;
    // push_back on a deque does not move them. An empty outgoing_ therefore means that the last
    // frame has been written.
    outgoing_.pop_front();
    drained_.notify();
  }
  end();
}

asio::awaitable<void> ScpiSocket::streamer() {
  auto self = shared_from_this();
  Session &s = *session_;
  while (!ended_) {
    if (s.buffer.empty()) {
      co_await s.changed.wait();
      continue;
    }
    // Readings wait in the session's buffer, not in outgoing_, so a slow page gets fewer and
    // larger frames.
    if (!outgoing_.empty()) {
      co_await drained_.wait();
      continue;
    }
    const size_t count = s.buffer.size();
    if (s.scanstart != startconverted_) {
      char start[48];
      std::snprintf(start, sizeof start, "%.3f", epochmilliseconds(s.scanstart));
      start_ = start;
      startconverted_ = s.scanstart;
    }
    queue("{\"readings\":\"" + formatreadings(s.buffer, count) + "\",\"start\":" + start_ + "}");
    // No co_await stands between taking count and this erase, so the entries removed are the ones
    // just formatted.
    s.buffer.erase(s.buffer.begin(), s.buffer.begin() + static_cast<long>(count));
    spacing_.expires_after(readingspacing);
    boost::system::error_code ignored;
    co_await spacing_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<void> ScpiSocket::run(Request request) {
  auto self = shared_from_this();
  socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  socket_.set_option(websocket::stream_base::decorator([](websocket::response_type &response) {
    securityheaders(response.base());
  }));
  socket_.read_message_max(maxmessage);
  boost::system::error_code ec;
  co_await socket_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || ended_) {
    end();
    co_return;
  }
  // Started only after the handshake, since no frame may be sent before it.
  asio::co_spawn(socket_.get_executor(), writer(), asio::detached);
  asio::co_spawn(socket_.get_executor(), streamer(), asio::detached);
  beast::flat_buffer buffer;
  while (!ended_) {
    co_await socket_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || ended_) break;
    std::string message = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    // The newline goes first, then a carriage return before it: "*IDN?\r\n" becomes "*IDN?".
    if (!message.empty() && message.back() == '\n') message.pop_back();
    if (!message.empty() && message.back() == '\r') message.pop_back();
    std::string response = co_await server_.interpreter_.execute(session_, message);
    // The connection or its session may have ended while the command was running.
    if (ended_ || session_->closed) break;
    if (!response.empty() && response.back() == '\n') response.pop_back();
    queue("{\"reply\":" + jsonstring(response) + "}");
    while (!ended_ && !outgoing_.empty()) co_await drained_.wait();
  }
  end();
}

}  // namespace service
