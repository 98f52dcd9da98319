/*
 * Decides whether a request's Host and Origin texts belong to the socket the request came in on.
 * hostallowed has split take the Host apart, then compares the port and the name with the local
 * address. sameorigin compares the Origin with that same Host text, so its answer means something
 * only once hostallowed has accepted the Host. Nothing here keeps state or looks a name up:
 * inet_pton only parses.
 */
#include "http/guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>

namespace service {

namespace {

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct HostPort {
  std::string name;  // without the brackets of an IPv6 address
  bool bracketed = false;
  unsigned port = 80;
};

// "127.0.0.1:5080", "[::1]:5080", "localhost" (port 80). Anything else is refused: user
// information, a trailing dot, an empty port, a port out of range.
std::optional<HostPort> split(std::string_view host) {
  HostPort out;
  std::string_view rest;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.name = std::string(host.substr(1, close - 1));
    out.bracketed = true;
    rest = host.substr(close + 1);
  } else {
    const size_t colon = host.find(':');
    out.name = std::string(host.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  }
  if (out.name.empty()) return std::nullopt;
  for (char c : out.name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || (out.bracketed && c == ':');
    if (!allowed) return std::nullopt;
  }
  if (!rest.empty()) {
    // A colon and one to five digits, so port reaches 99999 at most and cannot overflow before the
    // range check.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    unsigned port = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    out.port = port;
  }
  return out;
}

bool loopback(const sockaddr *local) {
  if (local->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in *>(local)->sin_addr.s_addr) >> 24) == 127;
  }
  if (local->sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 *>(local)->sin6_addr);
  return local->sa_family == AF_UNIX;
}

}  // namespace

bool hostallowed(std::string_view host, const sockaddr *local, std::string_view machine) {
  const std::optional<HostPort> parsed = split(host);
  if (!parsed) return false;
  // A Unix socket has no port to compare, so any valid one passes.
  if (local->sa_family == AF_UNIX) return !parsed->bracketed && iequal(parsed->name, "localhost");
  const bool v4 = local->sa_family == AF_INET;
  const unsigned port = ntohs(v4 ? reinterpret_cast<const sockaddr_in *>(local)->sin_port
                                 : reinterpret_cast<const sockaddr_in6 *>(local)->sin6_port);
  if (parsed->port != port) return false;
  if (parsed->bracketed) {
    in6_addr address;
    // Compared as binary, so that [::1] and [0:0:0:0:0:0:0:1] are the same address.
    return !v4 && inet_pton(AF_INET6, parsed->name.c_str(), &address) == 1 &&
           std::memcmp(&address, &reinterpret_cast<const sockaddr_in6 *>(local)->sin6_addr, sizeof address) == 0;
  }
  in_addr address;
  if (inet_pton(AF_INET, parsed->name.c_str(), &address) == 1) {
    return v4 && address.s_addr == reinterpret_cast<const sockaddr_in *>(local)->sin_addr.s_addr;
  }
  if (iequal(parsed->name, "localhost")) return loopback(local);
  return !machine.empty() && iequal(parsed->name, machine);
}

bool sameorigin(std::string_view origin, std::string_view host) {
  constexpr std::string_view scheme = "http://";
  // The length check comes first: substr throws when its start lies past the end.
  return origin.size() == scheme.size() + host.size() && iequal(origin.substr(0, scheme.size()), scheme) &&
         iequal(origin.substr(scheme.size()), host);
}

}  // namespace service
