// What the service's parts log with: a sink that takes one line at a time, without its
// newline (tixor serve writes each to its standard error, after "tixor serve: ").
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace service {

using Log = std::function<void(const std::string &)>;

// A duration as the log and the service's messages give it: "10 s", "0.25 s".
inline std::string secondstext(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

}  // namespace service
