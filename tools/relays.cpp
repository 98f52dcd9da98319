// tixor relays: the four relays with their names and the states the library reports.
#include <unistd.h>

#include <cstdio>

#include "tixor.h"

namespace tixor {

namespace {

int relays(Invocation &invocation) {
  if (!invocation.operands.empty()) throw UsageError("relays takes no arguments");
  lxtixor::Library &library = invocation.library();
  const bool human = terminal(STDOUT_FILENO);
  for (int number = 0; number < lxtixor::relays; ++number) {
    const char *state = library.relay(number) ? "on" : "off";
    if (human) {
      std::printf("%d  %s  %s\n", number, library.relayname(number).c_str(), state);
    } else {
      std::printf("%d\t%s\n", number, state);
    }
  }
  return exitok;
}

}  // namespace

const Command relayscommand = {
    "relays", "", "list the four relays with their names and commanded states",
    "The library reports what was last commanded in this process, not the level of the\n"
    "line: a fresh run of tixor therefore shows every relay off. To switch relays and see\n"
    "their states together, use tixor relay N on|off ...\n",
    {}, {}, relays};

}  // namespace tixor
