/*
 * Serves SCPI over accepted stream sockets. admit counts each new socket against the limit and
 * starts a Connection as a coroutine on io_; its run() reads one message, executes it and sends
 * the answer, over and over, until the peer, an error or stop() ends it. connections_ holds the
 * live ones without a lock, so admit, stop and the end of run() must not overlap. Connections
 * refer back to the Server, which has to outlive them.
 */
#include "server/server.h"

#include "async/spin.h"
#include "commands/scanning.h"
#include "instrument/instrument.h"

namespace service {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server &server, Socket socket, std::string peer)
      : server_(server), socket_(std::move(socket)), stall_(socket_.get_executor()), peer_(std::move(peer)),
        session_(std::make_shared<Session>(socket_.get_executor(), server.instrument_.scheduler(),
                                           server.settings_.scanbuffer)) {}

  asio::awaitable<void> run();
  // Ends the connection and its session (its scan stops; its waits end).
  void end() {
    // After stop() this runs a second time, as run() leaves its loop; errors from shutting down a
    // closed socket are dropped.
    endsession(*session_, server_.instrument_.scheduler());
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  asio::awaitable<bool> send(const std::string &data);

  Server &server_;
  Socket socket_;
  asio::steady_timer stall_;
  std::string peer_;
  std::shared_ptr<Session> session_;
  bool stalled_ = false;
};

asio::awaitable<bool> Connection::send(const std::string &data) {
  size_t sent = 0;
  spin(socket_.get_executor().context()).responded();
  while (sent < data.size()) {
    // The limit covers each partial write, not the whole response: a slow client keeps its
    // connection as long as some bytes go out before each expiry. Setting the expiry anew also
    // cancels an earlier wait.
    stall_.expires_after(server_.settings_.sendtimeout);
    stall_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      self->stalled_ = true;
      boost::system::error_code ignored;
      self->socket_.cancel(ignored);
    });
    boost::system::error_code ec;
    const size_t n = co_await socket_.async_write_some(asio::buffer(data.data() + sent, data.size() - sent),
                                                       asio::redirect_error(asio::use_awaitable, ec));
    stall_.cancel();
    if (ec) {
      if (stalled_) {
        server_.log_(peer_ + " left a response unread for " + secondstext(server_.settings_.sendtimeout) + ": dropped");
      }
      co_return false;
    }
    sent += n;
  }
  spin(socket_.get_executor().context()).responded();
  co_return true;
}

asio::awaitable<void> Connection::run() {
  std::string input;
  for (;;) {
    boost::system::error_code ec;
    const size_t length = co_await asio::async_read_until(socket_, asio::dynamic_buffer(input, maxmessage), '\n',
                                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::not_found) {
      const std::string detail = "a message of more than " + std::to_string(maxmessage) + " bytes";
      server_.log_(peer_ + " sent " + detail + ": closed");
      co_await send(scpi::formaterror(scpi::inputbufferoverrun, detail) + "\n");
      break;
    }
    if (ec) break;  // the peer closed; a message it left unterminated is not run
    // `length` includes the newline, and `input` may already hold the next message. With
    // "*IDN?\r\n*OPC\n" it is 7: the view shrinks to the 5 characters of *IDN?, and erasing 7
    // leaves *OPC for the next round. The erase waits for execute because the view points into
    // `input`.
    std::string_view message(input.data(), length - 1);
    if (!message.empty() && message.back() == '\r') message.remove_suffix(1);
    const std::string response = co_await server_.interpreter_.execute(session_, message);
    input.erase(0, length);
    if (server_.listening_.stopping() || !socket_.is_open()) break;
    if (!response.empty() && !co_await send(response)) break;
  }
  end();
  server_.connections_.erase(shared_from_this());
}

Server::Server(asio::io_context &io, Instrument &instrument, const std::vector<Listener> &listeners,
               ServerSettings settings, Log log)
    : io_(io),
      instrument_(instrument),
      interpreter_(instrument),
      settings_(std::move(settings)),
      log_(std::move(log)),
      listening_(io, listeners, false) {}

Server::~Server() = default;

void Server::start() {
  listening_.start("", settings_.allow, log_,
                   [this](Socket &&socket, const std::string &name) { admit(std::move(socket), name); });
}

void Server::admit(Socket &&socket, const std::string &name) {
  if (connections_.size() >= settings_.maxconnections) {
    log_("refused " + name + ": " + std::to_string(settings_.maxconnections) + " connections already");
    // Sent in one attempt that neither blocks nor raises SIGPIPE, so a refused peer that does not
    // read cannot hold up the others.
    const std::string refusal =
        scpi::formaterror(scpi::systemerror, "too many connections (the limit is " +
                                                 std::to_string(settings_.maxconnections) + ")") + "\n";
    (void)!::send(socket.native_handle(), refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return;
  }
  auto connection = std::make_shared<Connection>(*this, std::move(socket), name);
  // Inserted before the coroutine starts, since run() erases it at its end; after that erase the
  // lambda's copy keeps the object alive until run() returns.
  connections_.insert(connection);
  asio::co_spawn(io_, [connection]() -> asio::awaitable<void> { co_await connection->run(); }, asio::detached);
}

void Server::stop() {
  listening_.stop();
  // Loops over a copy, so that an erase from connections_ cannot break it. The connections leave
  // the set as their coroutines finish, so io_ has to go on running for that.
  for (const auto &connection : std::set<std::shared_ptr<Connection>>(connections_)) connection->end();
}

}  // namespace service
