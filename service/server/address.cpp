/*
 * Translates between written addresses and socket addresses, and decides which peers may connect.
 * parseendpoint() and parseprefix() take numeric addresses only, so no name is ever looked up, and
 * they return nullopt with the reason in error. allowed() tests a peer against the parsed prefixes
 * through contains(), and describe() gives an address the form used in the log.
 */
#include "server/address.h"

#include <arpa/inet.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

namespace service {

std::optional<Endpoint> parseendpoint(const std::string &text, std::string &error) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "'" + text + "': an IPv6 address is written [ADDRESS]:PORT";
      return std::nullopt;
    }
    // In "[::1]:5025" the bracket closes at index 4, so the host is the three characters from 1
    // and the port starts at 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    // The first colon must also be the last. "::1:5025" is refused because nothing shows where the
    // address ends and the port begins.
    if (colon == std::string::npos || text.find(':') != colon) {
      error = "'" + text + "': expected ADDRESS:PORT, such as 127.0.0.1:5025 or [::1]:5025";
      return std::nullopt;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  char *end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  // end must reach the terminator, which rules out trailing text such as "80x". An empty port is
  // tested separately, since strtol leaves end at the terminator for it as well. A number too
  // large for a long comes back as LONG_MAX or LONG_MIN and fails the range.
  if (port.empty() || *end != '\0' || number < 0 || number > 65535) {
    error = "'" + text + "': the port must be a number from 0 to 65535";
    return std::nullopt;
  }
  Endpoint endpoint;
  // Both pointers view the same storage; the family set below tells which layout holds.
  auto *v4 = reinterpret_cast<sockaddr_in *>(&endpoint.address);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&endpoint.address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(number));
    endpoint.family = AF_INET;
    endpoint.length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(number));
    endpoint.family = AF_INET6;
    endpoint.length = sizeof(sockaddr_in6);
  } else {
    error = "'" + host + "' is not a numeric IPv4 or IPv6 address";
    return std::nullopt;
  }
  return endpoint;
}

std::optional<Prefix> parseprefix(const std::string &text, std::string &error) {
  const size_t slash = text.find('/');
  // Without a slash, substr takes the whole text and the length stays at 32 or 128, so a bare
  // address admits that one host.
  const std::string host = text.substr(0, slash);
  Prefix prefix;
  if (inet_pton(AF_INET, host.c_str(), prefix.bytes) == 1) {
    prefix.family = AF_INET;
    prefix.length = 32;
  } else if (inet_pton(AF_INET6, host.c_str(), prefix.bytes) == 1) {
    prefix.family = AF_INET6;
    prefix.length = 128;
  } else {
    error = "--allow '" + text + "': expected an address or a prefix, such as 192.168.1.0/24 or fd00::/8";
    return std::nullopt;
  }
  if (slash != std::string::npos) {
    const std::string bits = text.substr(slash + 1);
    char *end = nullptr;
    const long length = std::strtol(bits.c_str(), &end, 10);
    if (bits.empty() || *end != '\0' || length < 0 || length > static_cast<long>(prefix.length)) {
      error = "--allow '" + text + "': the prefix length must be 0 to " + std::to_string(prefix.length);
      return std::nullopt;
    }
    prefix.length = static_cast<unsigned>(length);
  }
  return prefix;
}

bool contains(const Prefix &prefix, const sockaddr *peer) {
  const unsigned char *bytes = nullptr;
  int family = peer->sa_family;
  if (family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in *>(peer)->sin_addr);
  } else if (family == AF_INET6) {
    const auto *address = &reinterpret_cast<const sockaddr_in6 *>(peer)->sin6_addr;
    bytes = reinterpret_cast<const unsigned char *>(address);
    // An IPv4 peer on an IPv6 socket appears as ::ffff:a.b.c.d, with its address in the last four
    // of 16 bytes. It is compared as IPv4, so IPv4 prefixes apply to it and IPv6 ones, even ::/0,
    // do not.
    if (IN6_IS_ADDR_V4MAPPED(address)) {
      family = AF_INET;
      bytes += 12;
    }
  }
  if (bytes == nullptr || family != prefix.family) return false;
  const unsigned whole = prefix.length / 8, rest = prefix.length % 8;
  if (std::memcmp(bytes, prefix.bytes, whole) != 0) return false;
  // Also keeps the last step within the address: for a /32, bytes[4] would lie past its end.
  if (rest == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (bytes[whole] & mask) == (prefix.bytes[whole] & mask);
}

std::string describe(const sockaddr *address, socklen_t length) {
  // The question mark stays if inet_ntop cannot write the address.
  char host[INET6_ADDRSTRLEN] = "?";
  if (address->sa_family == AF_INET) {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (address->sa_family == AF_INET6) {
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  if (address->sa_family == AF_UNIX) {
    const auto *un = reinterpret_cast<const sockaddr_un *>(address);
    // The number of path bytes that length really covers. A socket without a name has none and is
    // described as "unix:" alone.
    const size_t room = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    // An abstract socket's name begins with a zero byte and takes all of its room.
    if (room > 0 && un->sun_path[0] == '\0') return "unix:@" + std::string(un->sun_path + 1, room - 1);
    // strnlen, because a path that fills its room need not end in a zero byte.
    return "unix:" + std::string(un->sun_path, strnlen(un->sun_path, room));
  }
  return "an address of family " + std::to_string(address->sa_family);
}

bool allowed(const std::vector<Prefix> &allow, const sockaddr *peer) {
  // Prefixes do not apply to Unix peers, and an empty list admits everyone. Otherwise one matching
  // prefix is enough, whatever its place in the list.
  if (peer->sa_family == AF_UNIX || allow.empty()) return true;
  for (const Prefix &prefix : allow) {
    if (contains(prefix, peer)) return true;
  }
  return false;
}

}  // namespace service
