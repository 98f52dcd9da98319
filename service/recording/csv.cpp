#include "recording/csv.h"

#include <cstdio>

#include "commands/command.h"

namespace service {

std::string csvrow(double seconds, int count0, int count1) {
  char text[96];
  std::snprintf(text, sizeof text, "%.6f,%d,%s,%d,%s\n", seconds, count0, exactvolts(count0).c_str(), count1,
                exactvolts(count1).c_str());
  return text;
}

}  // namespace service
