/*
 * Turns input counts into exact decimal volts and CSV rows.
 */
#include "recording/csv.h"

#include <cstdio>

namespace service {

std::string exactvolts(int count) {
  char text[32];
  // The divisor is 2^10, so ten decimals hold a count's volts exactly: count 1 is 0.0048828125.
  std::snprintf(text, sizeof text, "%.10f", count * 5.0 / 1024.0);
  std::string out = text;
  while (out.size() > 1 && out.back() == '0' && out[out.size() - 2] != '.') out.pop_back();
  return out;
}

std::string csvrow(double seconds, int count0, int count1) {
  char text[96];
  std::snprintf(text, sizeof text, "%.6f,%d,%s,%d,%s\n", seconds, count0, exactvolts(count0).c_str(), count1,
                exactvolts(count1).c_str());
  return text;
}

}  // namespace service
