// Socket addresses as the command line gives them: ADDR:PORT for --listen (IPv4 or IPv6 in
// brackets, numeric) and CIDR prefixes for --allow.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

namespace service {

struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_UNSPEC;
};

// "127.0.0.1:5025", "[::1]:5025", "0.0.0.0:0"; nullopt with the reason in `error`.
std::optional<Endpoint> parseendpoint(const std::string &text, std::string &error);

// "10.0.0.0/8", "::1/128", "192.168.1.7" (one address).
struct Prefix {
  int family = AF_UNSPEC;
  unsigned char bytes[16]{};
  unsigned length = 0;  // bits
};

std::optional<Prefix> parseprefix(const std::string &text, std::string &error);

// Whether the peer lies in the prefix. An IPv4 peer seen through an IPv6 socket
// (::ffff:a.b.c.d) is taken as IPv4.
bool contains(const Prefix &prefix, const sockaddr *peer);

// Whether --allow lets the peer in: a Unix socket's peer always, a TCP peer when it lies in
// one of the prefixes (or there are none).
bool allowed(const std::vector<Prefix> &allow, const sockaddr *peer);

// "127.0.0.1:5025", "[::1]:5025", "unix:/path", "unix:@name" (an abstract socket).
std::string describe(const sockaddr *address, socklen_t length);

}  // namespace service
