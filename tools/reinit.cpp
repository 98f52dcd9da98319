// tixor reinit: "Réinitialisation", the interface initialised again.
#include <unistd.h>

#include <cstdio>

#include "tixor.h"

namespace tixor {

namespace {

// Has the interface initialised again, and confirms it on a terminal only once that call has
// returned without throwing.
int reinit(Invocation &invocation) {
  if (!invocation.operands.empty()) throw UsageError("reinit takes no arguments");
  Interface &interface = invocation.interface();
  interface.reinitialise();
  // inputnames holds the names of actions after those of the two inputs, so the action's number
  // indexes it directly.
  if (terminal(STDOUT_FILENO)) std::printf("%s: done\n", interface.texts().inputnames[lxtixor::reinitaction].c_str());
  return exitok;
}

}  // namespace

extern const Command reinitcommand = {
    "reinit", "", "\"Réinitialisation\": save the data register and set the interface's levels again",
    "Prints nothing when standard output is not a terminal.\n", {}, reinit};

}  // namespace tixor
