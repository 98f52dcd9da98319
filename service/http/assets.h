// The web page's files, built into tixor (embed.cmake): the page itself from web/ and the
// chart library, so that the page needs nothing from outside and nothing on disk.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace service {

struct Asset {
  const char *path;  // what it is served under: "/", "/app.js"
  const char *type;  // its Content-Type
  const unsigned char *data;
  size_t size;
  std::string_view text() const { return {reinterpret_cast<const char *>(data), size}; }
};

const std::vector<Asset> &assets();

}  // namespace service
