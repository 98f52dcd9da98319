// The web server's Host and Origin checks on their own: which Host headers name the address a
// request came in on, and which Origins are the page's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>

#include "http/guard.h"

namespace {

// Makes the local address of a connection as the server would get it from the socket, with the
// port in network order. sockaddr_storage has room for either family, so one table can mix IPv4
// and IPv6 rows. The result of inet_pton is not checked: the address must be a valid literal.
sockaddr_storage v4(const char *address, unsigned port) {
  sockaddr_storage out{};
  auto *in = reinterpret_cast<sockaddr_in *>(&out);
  in->sin_family = AF_INET;
  in->sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &in->sin_addr);
  return out;
}

// The IPv6 counterpart of v4; the address is written without the brackets that a Host header puts
// around it. Flow information and scope stay zero.
sockaddr_storage v6(const char *address, unsigned port) {
  sockaddr_storage out{};
  auto *in = reinterpret_cast<sockaddr_in6 *>(&out);
  in->sin6_family = AF_INET6;
  in->sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, address, &in->sin6_addr);
  return out;
}

// One Host header, the local address its request arrived on, and whether the two may go together.
struct HostCase {
  const char *host;
  sockaddr_storage local;
  bool allowed;
};

TEST(Guard, HostMustNameTheAddressTheRequestCameInOn) {
  const sockaddr_storage loopback = v4("127.0.0.1", 5080), lan = v4("192.168.10.7", 5080),
                         loopback6 = v6("::1", 5080), lan6 = v6("fd00::7", 80);
  const HostCase cases[] = {
      {"127.0.0.1:5080", loopback, true},
      {"localhost:5080", loopback, true},
      {"LocalHost:5080", loopback, true},
      {"labpc:5080", loopback, true},  // the machine's own name
      {"LABPC:5080", lan, true},
      {"192.168.10.7:5080", lan, true},
      {"[::1]:5080", loopback6, true},
      {"localhost:5080", loopback6, true},
      {"[fd00::7]", lan6, true},  // no port: 80
      {"[fd00:0::7]", lan6, true},  // another spelling of the same address
      // DNS rebinding: a name of someone else's that resolves to this machine.
      {"evil.example:5080", loopback, false},
      {"localhost.evil.example:5080", loopback, false},
      {"127.0.0.1.evil.example:5080", loopback, false},
      {"labpc.evil.example:5080", lan, false},
      // The right name on the wrong port, or the wrong address.
      {"127.0.0.1:5081", loopback, false},
      {"127.0.0.1", loopback, false},
      {"127.0.0.2:5080", loopback, false},
      {"localhost:5080", lan, false},  // a LAN address is not localhost
      {"192.168.10.7:5080", loopback, false},
      {"[::1]:5080", loopback, false},
      {"127.0.0.1:5080", loopback6, false},
      // Not a Host at all.
      {"", loopback, false},
      {":5080", loopback, false},
      {"127.0.0.1:", loopback, false},
      {"127.0.0.1:5080x", loopback, false},
      {"127.0.0.1:0", loopback, false},
      {"127.0.0.1:99999", loopback, false},
      {"user@127.0.0.1:5080", loopback, false},
      {"[::1:5080", loopback6, false},
      {"127.0.0.1:5080/", loopback, false},
      {"127.0.0.1 :5080", loopback, false},
  };
  // The machine's name is passed in as "labpc", so the results do not depend on where the tests
  // run.
  for (const HostCase &c : cases) {
    EXPECT_EQ(service::hostallowed(c.host, reinterpret_cast<const sockaddr *>(&c.local), "labpc"), c.allowed)
        << "Host: " << c.host;
  }
}

// An empty machine name must not match an empty host: in ":5080" the part before the colon equals
// the name "", and the header must still be refused.
TEST(Guard, AMachineWithoutANameLetsInAddressesAndLocalhostOnly) {
  const sockaddr_storage loopback = v4("127.0.0.1", 5080);
  const auto *local = reinterpret_cast<const sockaddr *>(&loopback);
  EXPECT_TRUE(service::hostallowed("localhost:5080", local, ""));
  EXPECT_FALSE(service::hostallowed(":5080", local, ""));
}

// A Unix socket has no IP address or port to compare with, so "localhost" passes without a port,
// and even the machine's own name, good on a TCP address, is refused.
TEST(Guard, OnAUnixSocketOnlyLocalhostIsAHost) {
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  const auto *local = reinterpret_cast<const sockaddr *>(&un);
  EXPECT_TRUE(service::hostallowed("localhost", local, "labpc"));
  EXPECT_FALSE(service::hostallowed("labpc", local, "labpc"));
  EXPECT_FALSE(service::hostallowed("evil.example", local, "labpc"));
}

TEST(Guard, OriginMustBeThePagesOwn) {
  struct Case {
    const char *origin, *host;
    bool same;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5080", "127.0.0.1:5080", true},
      {"HTTP://LOCALHOST:5080", "localhost:5080", true},
      {"http://[::1]:5080", "[::1]:5080", true},
      {"http://evil.example", "127.0.0.1:5080", false},
      {"http://127.0.0.1:5081", "127.0.0.1:5080", false},
      {"http://127.0.0.1", "127.0.0.1:5080", false},
      {"https://127.0.0.1:5080", "127.0.0.1:5080", false},
      {"http://127.0.0.1:5080/", "127.0.0.1:5080", false},
      {"http://localhost:5080", "127.0.0.1:5080", false},  // another origin to the browser
      {"null", "127.0.0.1:5080", false},
      {"", "127.0.0.1:5080", false},
  };
  // Only the two headers are compared; whether the Host itself is acceptable is for hostallowed to
  // tell.
  for (const Case &c : cases) EXPECT_EQ(service::sameorigin(c.origin, c.host), c.same) << c.origin << " for " << c.host;
}

}  // namespace
