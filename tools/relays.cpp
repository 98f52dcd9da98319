// tixor relays: the four relays with their names and the states the library reports.
#include "tixor.h"

namespace tixor {

namespace {

int relays(Invocation &invocation) {
  if (!invocation.operands.empty()) throw UsageError("relays takes no arguments");
  lxtixor::Library &library = invocation.library();
  for (int number = 0; number < lxtixor::relays; ++number) printrelay(library, number);
  return exitok;
}

}  // namespace

extern const Command relayscommand = {
    "relays", "", "list the four relays with their names and commanded states",
    "The library reports what was last commanded in this process, not the level of the\n"
    "line: a fresh run of tixor therefore shows every relay off. To switch relays and see\n"
    "their states together, use tixor relay N STATE ...\n",
    {}, relays};

}  // namespace tixor
