// What the commands print: data alone, tab-separated, when standard output is not a terminal;
// names and units for a person when it is; messages always on standard error.
#include <unistd.h>

#include <cstdio>

#include "tixor.h"

namespace tixor {

bool terminal(int fd) { return isatty(fd) == 1; }

std::string exactvolts(double volts) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10f", volts);
  std::string out = text;
  while (out.size() > 1 && out.back() == '0' && out[out.size() - 2] != '.') out.pop_back();
  return out;
}

void printrelay(const lxtixor::Library &library, int number) {
  const char *state = library.relay(number) ? "on" : "off";
  if (terminal(STDOUT_FILENO)) {
    std::printf("%d  %s  %s\n", number, library.relayname(number).c_str(), state);
  } else {
    std::printf("%d\t%s\n", number, state);
  }
}

void note(const std::string &text) { std::fprintf(stderr, "tixor: %s\n", text.c_str()); }

}  // namespace tixor
