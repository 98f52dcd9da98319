// The list of commands, from commands.def: adding a command is its file and one line there.
#include "tixor.h"

namespace tixor {

#define TIXOR_COMMAND(name) extern const Command name##command;
#include "commands.def"
#undef TIXOR_COMMAND

const std::vector<const Command *> &commands() {
  static const std::vector<const Command *> all = {
#define TIXOR_COMMAND(name) &name##command,
#include "commands.def"
#undef TIXOR_COMMAND
  };
  return all;
}

}  // namespace tixor
