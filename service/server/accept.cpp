/*
 * Accepts connections on a server's sockets and passes on those that --allow admits. Listening
 * wraps the listeners of its kind in acceptors, and start() runs one acceptloop() coroutine on
 * each. The loops share stopping_ by pointer: stop() sets it and closes the acceptors, which wakes
 * the waiting loops and ends them.
 */
#include "server/accept.h"

#include <fcntl.h>
#include <netinet/tcp.h>

namespace service {

asio::awaitable<void> acceptloop(Acceptor &acceptor, AcceptSettings settings, Accepted accepted) {
  asio::steady_timer pause(acceptor.get_executor());
  while (!*settings.stopping) {
    boost::system::error_code ec;
    Socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // Checked again because the server may have stopped while the coroutine was suspended; closing
    // the acceptor ends the wait with operation_aborted.
    if (*settings.stopping || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors, most likely: wait a little instead of spinning.
      (*settings.log)("accept on " + settings.listener + ": " + ec.message());
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // Asio accepts without SOCK_CLOEXEC: no connection may reach a program started later.
    fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    // Zeroed, so that if getpeername fails the family is 0, which no prefix contains.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getpeername(socket.native_handle(), reinterpret_cast<sockaddr *>(&address), &length);
    const sockaddr *peer = reinterpret_cast<const sockaddr *>(&address);
    const std::string name = peer->sa_family == AF_UNIX ? settings.listener : describe(peer, length);
    if (!allowed(*settings.allow, peer)) {
      (*settings.log)("refused " + name + settings.what + ": not in --allow");
      continue;  // closed as it goes out of scope, without a word to an unknown peer
    }
    if (peer->sa_family != AF_UNIX) {
      const int one = 1;
      // Without this, Nagle's algorithm may hold back a short answer until earlier data is
      // acknowledged.
      setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    accepted(std::move(socket), name);
  }
}

Listening::Listening(asio::io_context &io, const std::vector<Listener> &listeners, bool http) : io_(io) {
  for (const Listener &listener : listeners) {
    if (listener.http != http) continue;
    auto acceptor = std::make_unique<Acceptor>(io);
    // IPPROTO_TCP does not fit a Unix socket, hence 0 there. From here on the acceptor owns the
    // descriptor and closes it.
    acceptor->assign(asio::generic::stream_protocol(listener.family, listener.family == AF_UNIX ? 0 : IPPROTO_TCP),
                     listener.fd);
    acceptors_.push_back(std::move(acceptor));
    names_.push_back(listener.name);
  }
}

void Listening::start(const std::string &what, const std::vector<Prefix> &allow, const Log &log, Accepted accepted) {
  for (size_t i = 0; i < acceptors_.size(); ++i) {
    // The coroutine holds its own copy of the settings, but the acceptor by reference and the flag
    // by pointer, so this object must outlive the loops.
    asio::co_spawn(io_, acceptloop(*acceptors_[i], {names_[i], what, &allow, &stopping_, &log}, accepted),
                   asio::detached);
  }
}

void Listening::stop() {
  stopping_ = true;
  for (auto &acceptor : acceptors_) {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  }
}

}  // namespace service
