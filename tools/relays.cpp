// tixor relays: the four relays with their names and the states the library reports.
#include "tixor.h"

namespace tixor {

namespace {

// Prints a line for each relay on standard output, then a note on standard error that says whose
// states they are. Over a service each relay is a separate exchange, so another client may switch
// one between two lines.
int relays(Invocation &invocation) {
  if (!invocation.operands.empty()) throw UsageError("relays takes no arguments");
  Interface &interface = invocation.interface();
  for (int number = 0; number < lxtixor::relays; ++number) printrelay(interface, number);
  // Standard output may be buffered while standard error is not, so without this the note could
  // come out first. A failed write throws here, before the note.
  flushstdout();  // the states, then what they are
  // An empty service() means the library runs in this process.
  if (interface.service().empty()) {
    note("these are the states this run of tixor commanded, not the lines: without a service, every run starts "
         "with all relays off (see tixor serve)");
  } else {
    note("the relays as " + interface.service() + " keeps them for all its clients");
  }
  return exitok;
}

}  // namespace

extern const Command relayscommand = {
    "relays", "", "list the four relays with their names and commanded states",
    "Through a service: the states that the service keeps for all its clients, which stay\n"
    "from one command to the next. On the library in this process: what was last commanded\n"
    "in this process, not the level of the line, so a fresh run of tixor shows every relay\n"
    "off; to switch relays and see their states together, use tixor relay N STATE ...\n"
    "A note on standard error says which of the two the states are.\n",
    {}, relays};

}  // namespace tixor
