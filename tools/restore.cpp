// tixor restore: "RAZ pour impression", the data register put back for a printer.
#include <unistd.h>

#include <cstdio>

#include "tixor.h"

namespace tixor {

namespace {

// Has the library put the register value back, and says so only to a person at a terminal, so that
// scripts and pipes get no output. Operands are refused before the interface is asked for, so a
// mistyped command ends without reaching restoreprinter().
int restore(Invocation &invocation) {
  if (!invocation.operands.empty()) throw UsageError("restore takes no arguments");
  Interface &interface = invocation.interface();
  interface.restoreprinter();
  // Reached only when restoreprinter() returned without throwing.
  if (terminal(STDOUT_FILENO)) std::printf("%s: done\n", interface.texts().inputnames[lxtixor::restoreaction].c_str());
  return exitok;
}

}  // namespace

extern const Command restorecommand = {
    "restore", "", "\"RAZ pour impression\": put back the data register found at load, for a printer",
    "The library saves the data register when it is loaded, at the start of this run (through\n"
    "a service: when its worker started), before it sets the interface's levels; this puts\n"
    "the saved value back, so that a printer on the port finds its lines as they were. Prints\n"
    "nothing when standard output is not a terminal.\n",
    {}, restore};

}  // namespace tixor
