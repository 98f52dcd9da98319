// Boost.Asio as the service uses it: one io_context on one thread, coroutines for every
// connection, scan and worker link.
#pragma once

#include <utility>  // Boost 1.74's asio/awaitable.hpp uses std::exchange without including it

#include <boost/asio.hpp>

namespace service {
namespace asio = boost::asio;
}  // namespace service
