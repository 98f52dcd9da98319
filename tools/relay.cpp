// tixor relay N on|off [N on|off ...]: switches relays, then shows what the library reads back.
#include <utility>

#include "tixor.h"

namespace tixor {

namespace {

int relay(Invocation &invocation) {
  const std::vector<std::string> &words = invocation.operands;
  if (words.empty() || words.size() % 2 != 0) throw UsageError("relay takes pairs of a relay number and on or off");
  std::vector<std::pair<int, bool>> switches;
  for (size_t i = 0; i < words.size(); i += 2) {
    const int number = operandnumber(words[i], "the relay", 0, lxtixor::relays - 1);
    if (words[i + 1] != "on" && words[i + 1] != "off") {
      throw UsageError("relay " + words[i] + " takes on or off, not '" + words[i + 1] + "'");
    }
    switches.emplace_back(number, words[i + 1] == "on");
  }
  lxtixor::Library &library = invocation.library();
  for (const auto &[number, on] : switches) library.relay(number, on);
  for (const auto &[number, on] : switches) printrelay(library, number);
  return exitok;
}

}  // namespace

extern const Command relaycommand = {
    "relay", "N on|off [N on|off ...]", "switch relays 0 to 3 (\"relais A\" to \"relais D\") and read them back",
    "The relays are switched in the order given, then each is read back from the library.\n"
    "Every switch drives all four relay lines: the relays not named here are driven to off,\n"
    "since each run of tixor loads the library afresh and the library starts with every\n"
    "relay commanded off. Name every relay that must stay on: tixor relay 0 on 2 on.\n"
    "On a terminal: the relay, its name and its state; otherwise RELAY<TAB>on|off lines.\n",
    {}, relay};

}  // namespace tixor
