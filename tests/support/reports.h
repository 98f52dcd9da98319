// The two failure reports as a test expects them, byte for byte, and the address a report
// carries (which the test cannot know in advance).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testhost {

inline std::string hex8(uintptr_t address) {
  char digits[9];
  snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(address));
  return digits;
}

// `message` as it must appear, with its final "." where one belongs.
inline std::string exceptionreport(const std::string &module, uintptr_t address, const std::string &message) {
  return "Exception EInOutError dans le module " + module + " dans " + hex8(address) + ".\n" + message + "\n";
}

inline std::string runtimeerror(const char *number3, uintptr_t address) {
  return std::string("Runtime error ") + number3 + " at " + hex8(address) + "\n";
}

// The address of either report: the eight digits before the first ".\n" of an exception
// report, or the last eight digits of a run-time error line. 0 when there is none.
inline uintptr_t reportedaddress(const std::string &report) {
  const size_t end = report.starts_with("Runtime error") ? 29 : report.find(".\n");
  if (end == std::string::npos || end < 8 || report.size() < end) return 0;
  return static_cast<uintptr_t>(strtoul(report.substr(end - 8, 8).c_str(), nullptr, 16));
}

}  // namespace testhost
