// What the web server checks before it answers, so that a page of another site cannot drive
// the instrument through a visitor's browser:
// - Host (against DNS rebinding: a name of the attacker's that resolves to this machine)
//   must name the address the request came in on: that address itself, "localhost" when it
//   is a loopback address, or this machine's own name; with the port of the listener.
// - Origin, on the WebSocket and on every request that is not a plain GET or HEAD, must be
//   this page's own: http:// followed by the Host that passed.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace service {

// Whether the Host header names the local address `local` (the one the request came in on).
// `machine` is this machine's name (gethostname), compared without regard to case.
bool hostallowed(std::string_view host, const sockaddr *local, std::string_view machine);

// Whether the Origin header is the page's own, given the Host that passed.
bool sameorigin(std::string_view origin, std::string_view host);

}  // namespace service
