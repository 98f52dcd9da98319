#include "server/accept.h"

#include <fcntl.h>
#include <netinet/tcp.h>

namespace service {

asio::awaitable<void> acceptloop(Acceptor &acceptor, AcceptSettings settings,
                                 std::function<void(Socket &&, const std::string &)> accepted) {
  asio::steady_timer pause(acceptor.get_executor());
  while (!*settings.stopping) {
    boost::system::error_code ec;
    Socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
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
      setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    accepted(std::move(socket), name);
  }
}

}  // namespace service
