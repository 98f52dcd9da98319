/*
 * Takes in web connections and holds them while they are served. start hands each accepted socket
 * to admit, which turns it away at the limit or starts a WebConnection on it; the connection
 * removes itself from connections_ when its run is over. stop closes the listeners, then ends the
 * connections that are left.
 */
#include "http/webserver.h"

#include <unistd.h>

#include <sstream>

#include "http/webconnection.h"
#include "instrument/instrument.h"

namespace service {

WebServer::WebServer(asio::io_context &io, Instrument &instrument, const std::vector<Listener> &listeners,
                     ServerSettings settings, Log log)
    : io_(io),
      instrument_(instrument),
      interpreter_(instrument),
      settings_(std::move(settings)),
      log_(std::move(log)),
      listening_(io, listeners, true) {
  // One byte more than gethostname may fill, so the name is terminated even when cut short. If the
  // call fails, machine_ stays empty and hostallowed lets no machine name in.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) machine_ = name;
}

WebServer::~WebServer() = default;

void WebServer::start() {
  listening_.start(" (web)", settings_.allow, log_,
                   [this](Socket &&socket, const std::string &name) { admit(std::move(socket), name); });
}

void WebServer::admit(Socket &&socket, const std::string &name) {
  if (connections_.size() >= settings_.maxconnections) {
    log_("refused " + name + " (web): " + std::to_string(settings_.maxconnections) + " connections already");
    auto response = plainresponse(http::status::service_unavailable, 11,
                                  "too many connections (the limit is " + std::to_string(settings_.maxconnections) + ")");
    response.keep_alive(false);
    // No coroutine runs for a refused socket, so the response goes out in one non-blocking send
    // whose result is ignored: a slow peer cannot hold up the event loop.
    std::ostringstream text;
    text << response;
    const std::string refusal = text.str();
    (void)!::send(socket.native_handle(), refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return;
  }
  auto connection = std::make_shared<WebConnection>(*this, std::move(socket), name);
  connections_.insert(connection);
  asio::co_spawn(io_, [connection]() -> asio::awaitable<void> { co_await connection->run(); }, asio::detached);
}

void WebServer::stop() {
  listening_.stop();
  // Goes over a copy, as connections take themselves out of connections_ when they finish.
  for (const auto &connection : std::set<std::shared_ptr<WebConnection>>(connections_)) connection->end();
}

}  // namespace service
