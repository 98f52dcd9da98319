// tixor reinit: "Réinitialisation", the interface initialised again.
#include <unistd.h>

#include <cstdio>

#include "tixor.h"

namespace tixor {

namespace {

int reinit(Invocation &invocation) {
  if (!invocation.operands.empty()) throw UsageError("reinit takes no arguments");
  lxtixor::Library &library = invocation.library();
  library.reinitialise();
  if (terminal(STDOUT_FILENO)) std::printf("%s: done\n", library.inputname(lxtixor::reinitaction).c_str());
  return exitok;
}

}  // namespace

extern const Command reinitcommand = {
    "reinit", "", "\"Réinitialisation\": save the data register and set the interface's levels again",
    "Prints nothing when standard output is not a terminal.\n", {}, reinit};

}  // namespace tixor
