/*
 * Copies the simulated state field by field, and of the event array only the entries in use.
 */
#include "interface.h"

#include <cstring>

void copyinterface(Interface &to, const Interface &from) {
  to.port = from.port;
  to.clock = from.clock;
  to.vcd = from.vcd;
  to.accesses = from.accesses;
  to.eventcount = from.eventcount;
  const size_t kept = from.eventcount < tracecapacity ? from.eventcount : tracecapacity;
  memcpy(to.events, from.events, kept * sizeof from.events[0]);
}
