// tixor relay N STATE [N STATE ...]: switches relays, then shows what the library reads back.
#include <map>
#include <utility>

#include "tixor.h"

namespace tixor {

namespace {

int relay(Invocation &invocation) {
  const std::vector<std::string> &words = invocation.operands;
  if (words.empty() || words.size() % 2 != 0) throw UsageError("relay takes pairs of a relay number and a state (on, off, 1 or 0)");
  static const std::map<std::string, bool> states = {{"on", true}, {"1", true}, {"off", false}, {"0", false}};
  std::vector<std::pair<int, bool>> switches;
  for (size_t i = 0; i < words.size(); i += 2) {
    const int number = operandnumber(words[i], "the relay", 0, lxtixor::relays - 1);
    const auto state = states.find(words[i + 1]);
    if (state == states.end()) throw UsageError("relay " + words[i] + " takes on, off, 1 or 0, not '" + words[i + 1] + "'");
    switches.emplace_back(number, state->second);
  }
  lxtixor::Library &library = invocation.library();
  for (const auto &[number, on] : switches) library.relay(number, on);
  for (const auto &[number, on] : switches) printrelay(library, number);
  return exitok;
}

}  // namespace

extern const Command relaycommand = {
    "relay", "N STATE [N STATE ...]", "switch relays 0 to 3 (\"relais A\" to \"relais D\") and read them back",
    "STATE is on or 1, off or 0. The relays are switched in the order given, then each is read\n"
    "back from the library.\n"
    "Every switch drives all four relay lines: the relays not named here are driven to off,\n"
    "since each run of tixor loads the library afresh and the library starts with every\n"
    "relay commanded off. Name every relay that must stay on: tixor relay 0 on 2 on.\n"
    "On a terminal: the relay, its name and its state; otherwise RELAY<TAB>on|off lines.\n",
    {}, relay};

}  // namespace tixor
