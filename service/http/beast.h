// Boost.Beast as the web server uses it: HTTP/1.1 and WebSocket over the service's own
// Boost.Asio event loop, on sockets of the generic stream protocol (TCP, or a socket handed
// in), with Beast's stream timeouts for the HTTP requests.
#pragma once

#include <optional>
#include <string_view>

#include "async/asio.h"

// Beast's string_view is the standard one, as in every other part of the service.
#define BOOST_BEAST_USE_STD_STRING_VIEW
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace service {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

using WebStream = beast::basic_stream<asio::generic::stream_protocol>;
using Request = http::request<http::string_body>;

}  // namespace service
