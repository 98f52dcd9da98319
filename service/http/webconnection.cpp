/*
 * Serves one accepted socket, request by request. run reads a request, puts it through refusal,
 * and then either has answer send an asset or the recording, or moves the stream into a ScpiSocket
 * and waits until that is done. send tells whether the write succeeded, while answer and download
 * tell whether another request may follow on the connection. After its loop run ends the
 * connection and takes it out of the server's set.
 */
#include "http/webconnection.h"

#include <fcntl.h>
#include <unistd.h>

#include "http/assets.h"
#include "http/guard.h"
#include "http/scpisocket.h"
#include "http/webserver.h"
#include "recording/recorder.h"

namespace service {

namespace {

constexpr auto requesttimeout = std::chrono::seconds(30);  // for a whole request, or an idle keep-alive
constexpr size_t headerlimit = 16 * 1024;
constexpr size_t bodylimit = 16 * 1024;

// "/app.js?v=2" gives "/app.js"; without a "?" find returns npos and the whole target stays. The
// result points into the target and must not outlive it.
std::string_view withoutquery(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

void securityheaders(http::response_header<> &header) {
  header.set(http::field::server, "tixor serve");
  header.set("X-Content-Type-Options", "nosniff");
  header.set("X-Frame-Options", "DENY");
  header.set("Cross-Origin-Resource-Policy", "same-origin");
  header.set("Referrer-Policy", "no-referrer");
  // Everything is forbidden that is not named here, inline scripts and styles included. A page
  // that needs another kind of source, such as a font, needs a directive for it.
  header.set("Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
             "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

http::response<http::string_body> plainresponse(http::status status, unsigned version, const std::string &text) {
  http::response<http::string_body> response{status, version};
  securityheaders(response.base());
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.body() = text + "\n";
  // Sets Content-Length from the body, so it has to follow the assignment of the body.
  response.prepare_payload();
  return response;
}

WebConnection::WebConnection(WebServer &server, asio::generic::stream_protocol::socket socket, std::string peer)
    : server_(server), stream_(std::move(socket)), peer_(std::move(peer)) {
  socklen_t length = sizeof local_;
  // If this fails, local_ stays zeroed; its port 0 matches no Host that hostallowed can parse, so
  // every request is refused.
  getsockname(stream_.socket().native_handle(), reinterpret_cast<sockaddr *>(&local_), &length);
}

WebConnection::~WebConnection() = default;

void WebConnection::end() {
  if (ended_) return;
  ended_ = true;
  // The stream has been moved into the WebSocket by then, so stream_ no longer holds the socket to
  // close.
  if (websocket_) {
    websocket_->end();
    return;
  }
  boost::system::error_code ignored;
  stream_.socket().shutdown(asio::socket_base::shutdown_both, ignored);
  stream_.close();
}

std::optional<http::response<http::string_body>> WebConnection::refusal(const Request &request) const {
  const unsigned version = request.version();
  const auto refuse = [&](http::status status, const std::string &why) {
    server_.log_("refused " + peer_ + " (" + std::string(request.method_string()) + " " +
                 std::string(withoutquery(request.target())) + "): " + why);
    return plainresponse(status, version, why);
  };
  // Two Host headers would leave open which one was checked, so they are refused like none at all.
  if (request.count(http::field::host) != 1) return refuse(http::status::bad_request, "a request needs one Host header");
  const std::string_view host = request[http::field::host];
  // Checked before the Origin, because sameorigin relies on a Host that has passed.
  if (!hostallowed(host, reinterpret_cast<const sockaddr *>(&local_), server_.machine_)) {
    return refuse(http::status::forbidden, "the Host " + std::string(host) +
                                               " is not an address of this service: open the page by its address");
  }
  const bool reading = request.method() == http::verb::get || request.method() == http::verb::head;
  const bool upgrade = websocket::is_upgrade(request);
  const auto origin = request.find(http::field::origin);
  if (origin != request.end() && !sameorigin(origin->value(), host)) {
    return refuse(http::status::forbidden, "the Origin " + std::string(origin->value()) + " is not this page's");
  }
  // A plain GET or HEAD may lack an Origin, as browsers send none when a page is simply opened. A
  // POST without one gets 403 here; with this page's Origin it goes on to the 405 below.
  if ((upgrade || !reading) && origin == request.end()) {
    return refuse(http::status::forbidden, "a request that can change the instrument needs this page's Origin");
  }
  if (!reading) {
    auto response = refuse(http::status::method_not_allowed, "only GET and HEAD are served here");
    response.set(http::field::allow, "GET, HEAD");
    return response;
  }
  return std::nullopt;
}

// Each response gets a fresh deadline. The response is held by reference, so the caller must keep
// it until the co_await returns.
template <class Response>
asio::awaitable<bool> WebConnection::send(Response &response) {
  boost::system::error_code ec;
  stream_.expires_after(server_.settings_.sendtimeout);
  co_await http::async_write(stream_, response, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

asio::awaitable<bool> WebConnection::download(const Request &request) {
  Recorder *recorder = Recorder::instance();
  const int fd = recorder != nullptr ? recorder->open() : -1;
  if (fd < 0) {
    auto response = plainresponse(http::status::not_found, request.version(),
                                  "there is no recording: start one on the page, or with RECord:STARt");
    co_return co_await send(response) && response.keep_alive();
  }
  http::response<http::file_body> response{http::status::ok, request.version()};
  securityheaders(response.base());
  beast::file_posix file;
  // The file object takes over the descriptor and closes it when the response is destroyed.
  file.native_handle(fd);
  boost::system::error_code ec;
  // Takes the file's size at this moment, which becomes Content-Length: rows recorded during the
  // download are not part of it.
  response.body().reset(std::move(file), ec);
  response.set(http::field::content_type, "text/csv; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.set(http::field::content_disposition, "attachment; filename=\"" + recorder->filename() + "\"");
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  if (request.method() == http::verb::head) {
    // Copies the headers, Content-Length of the file included, onto a response without a body, as
    // HEAD requires.
    http::response<http::empty_body> head{response.base()};
    co_return co_await send(head) && head.keep_alive();
  }
  co_return co_await send(response) && response.keep_alive();
}

asio::awaitable<bool> WebConnection::answer(const Request &request) {
  const std::string_view path = withoutquery(request.target());
  if (path == "/recording.csv") co_return co_await download(request);
  for (const Asset &asset : assets()) {
    if (path != asset.path) continue;
    http::response<http::string_body> response{http::status::ok, request.version()};
    securityheaders(response.base());
    response.set(http::field::content_type, asset.type);
    // The browser may keep a copy but must ask again before using it, so a page from an earlier
    // build is not shown unasked.
    response.set(http::field::cache_control, "no-cache");
    response.body() = std::string(asset.text());
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    // Cleared only after prepare_payload, so that HEAD still reports the length a GET would have.
    if (request.method() == http::verb::head) response.body().clear();
    co_return co_await send(response) && response.keep_alive();
  }
  const bool websocketpath = path == "/scpi";
  // A plain GET of /scpi is told to upgrade (426); any other unknown path is a 404.
  auto response = plainresponse(websocketpath ? http::status::upgrade_required : http::status::not_found,
                                request.version(),
                                websocketpath ? "/scpi is a WebSocket" : "nothing is served at " + std::string(path));
  if (websocketpath) response.set(http::field::upgrade, "websocket");
  response.keep_alive(request.keep_alive());
  co_return co_await send(response) && response.keep_alive();
}

asio::awaitable<void> WebConnection::run() {
  // Outlives the single request: a read may take in the start of the next one, which must be there
  // for the next pass.
  beast::flat_buffer buffer;
  while (!ended_ && !server_.listening_.stopping()) {
    // A parser serves for one message only, so each request gets a new one with its limits set
    // again.
    http::request_parser<http::string_body> parser;
    parser.header_limit(headerlimit);
    parser.body_limit(bodylimit);
    boost::system::error_code ec;
    stream_.expires_after(requesttimeout);
    co_await http::async_read(stream_, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ended_) break;
    if (ec) {
      // A request that does not parse gets a word on why; a peer that went away, or sat idle
      // past the timeout, is closed.
      if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::connection_reset &&
          ec != asio::error::operation_aborted) {
        const bool large = ec == http::error::header_limit || ec == http::error::body_limit;
        // 11 stands for HTTP/1.1; the version of a request that did not parse cannot be relied on.
        auto response = plainresponse(large ? http::status::payload_too_large : http::status::bad_request, 11,
                                      "the request cannot be read: " + ec.message());
        response.keep_alive(false);
        co_await send(response);
      }
      break;
    }
    Request request = parser.release();
    if (auto refused = refusal(request)) {
      // The refused request was read in full, body included, so the next one can follow on the
      // same connection.
      refused->keep_alive(request.keep_alive());
      if (!co_await send(*refused) || !refused->keep_alive()) break;
      continue;
    }
    if (websocket::is_upgrade(request)) {
      if (withoutquery(request.target()) != "/scpi") {
        auto response = plainresponse(http::status::not_found, request.version(), "the WebSocket is at /scpi");
        response.keep_alive(false);
        co_await send(response);
        break;
      }
      // Must come before the move: the 30 s deadline set for reading the request would otherwise
      // go along and cut the WebSocket off. ScpiSocket sets timeouts of its own.
      stream_.expires_never();
      websocket_ = std::make_shared<ScpiSocket>(server_, websocket::stream<WebStream>(std::move(stream_)), peer_);
      // Returns only when the WebSocket is over. stream_ is moved from by now, so the loop must be
      // left.
      co_await websocket_->run(std::move(request));
      break;
    }
    if (!co_await answer(request)) break;
  }
  end();
  // Drops the server's reference; the coroutine started in WebServer::admit holds another, so the
  // object lasts until run has returned.
  server_.connections_.erase(shared_from_this());
}

}  // namespace service
