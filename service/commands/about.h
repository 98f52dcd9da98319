// What the service tells about itself beyond *IDN?, for a client's identification block
// (the web page's, as an LXI welcome page has it): the addresses it listens on, published
// once the sockets are open.
#pragma once

#include <string>
#include <vector>

namespace service {

// "unix:/run/tixor/tixor.sock", "127.0.0.1:5025", "http://127.0.0.1:5080/".
void publishaddresses(std::vector<std::string> addresses);

}  // namespace service
