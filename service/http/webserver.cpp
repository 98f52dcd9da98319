#include "http/webserver.h"

#include <netinet/tcp.h>
#include <unistd.h>

#include <sstream>

#include "http/webconnection.h"
#include "instrument/instrument.h"

namespace service {

WebServer::WebServer(asio::io_context &io, Instrument &instrument, const std::vector<Listener> &listeners,
                     WebSettings settings, Log log)
    : io_(io), instrument_(instrument), interpreter_(instrument), settings_(std::move(settings)), log_(std::move(log)) {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) machine_ = name;
  for (const Listener &listener : listeners) {
    if (!listener.http) continue;
    auto acceptor = std::make_unique<asio::basic_socket_acceptor<asio::generic::stream_protocol>>(io);
    acceptor->assign(asio::generic::stream_protocol(listener.family, listener.family == AF_UNIX ? 0 : IPPROTO_TCP),
                     listener.fd);
    acceptors_.push_back(std::move(acceptor));
    names_.push_back(listener.name);
  }
}

WebServer::~WebServer() = default;

void WebServer::start() {
  for (size_t i = 0; i < acceptors_.size(); ++i) asio::co_spawn(io_, accept(i), asio::detached);
}

asio::awaitable<void> WebServer::accept(size_t index) {
  auto &acceptor = *acceptors_[index];
  asio::steady_timer pause(io_);
  while (!stopping_) {
    boost::system::error_code ec;
    auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (stopping_ || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors, most likely: wait a little instead of spinning.
      log_("accept on " + names_[index] + ": " + ec.message());
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getpeername(socket.native_handle(), reinterpret_cast<sockaddr *>(&address), &length);
    const sockaddr *peer = reinterpret_cast<const sockaddr *>(&address);
    const std::string name = peer->sa_family == AF_UNIX ? names_[index] : describe(peer, length);
    if (!allowed(settings_.allow, peer)) {
      log_("refused " + name + " (web): not in --allow");
      continue;  // closed as it goes out of scope, without a word to an unknown peer
    }
    if (connections_.size() >= settings_.maxconnections) {
      log_("refused " + name + " (web): " + std::to_string(settings_.maxconnections) + " connections already");
      auto response = plainresponse(http::status::service_unavailable, 11,
                                    "too many connections (the limit is " + std::to_string(settings_.maxconnections) + ")");
      response.keep_alive(false);
      std::ostringstream text;
      text << response;
      const std::string refusal = text.str();
      (void)!::send(socket.native_handle(), refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      continue;
    }
    if (peer->sa_family != AF_UNIX) {
      const int one = 1;
      setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    auto connection = std::make_shared<WebConnection>(*this, std::move(socket), name);
    connections_.insert(connection);
    asio::co_spawn(io_, [connection]() -> asio::awaitable<void> { co_await connection->run(); }, asio::detached);
  }
}

void WebServer::stop() {
  stopping_ = true;
  for (auto &acceptor : acceptors_) {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  }
  for (const auto &connection : std::set<std::shared_ptr<WebConnection>>(connections_)) connection->end();
}

}  // namespace service
