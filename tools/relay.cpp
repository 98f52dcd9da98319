// tixor relay N STATE [N STATE ...]: switches relays, then shows what the library reads back.
#include <map>
#include <utility>

#include "tixor.h"

namespace tixor {

namespace {

// Works in three passes: every pair is parsed, then every relay is switched, then each is read
// back and printed. Parsing first means that a wrong state in a later pair throws before anything
// is switched: 0 on 2 maybe leaves relay 0 alone.
int relay(Invocation &invocation) {
  const std::vector<std::string> &words = invocation.operands;
  if (words.empty() || words.size() % 2 != 0) throw UsageError("relay takes pairs of a relay number and a state (on, off, 1 or 0)");
  // The match is exact, so ON in capitals is refused.
  static const std::map<std::string, bool> states = {{"on", true}, {"1", true}, {"off", false}, {"0", false}};
  // A list rather than a map, to keep the order typed and any repeats: 0 on 0 off switches relay 0
  // twice.
  std::vector<std::pair<int, bool>> switches;
  for (size_t i = 0; i < words.size(); i += 2) {
    const int number = operandnumber(words[i], "the relay", 0, lxtixor::relays - 1);
    const auto state = states.find(words[i + 1]);
    if (state == states.end()) throw UsageError("relay " + words[i] + " takes on, off, 1 or 0, not '" + words[i + 1] + "'");
    switches.emplace_back(number, state->second);
  }
  Interface &interface = invocation.interface();
  for (const auto &[number, on] : switches) interface.relay(number, on);
  // Reading back only after the last switch shows the final states, so a relay named twice is
  // printed twice with the same outcome, not with each step.
  for (const auto &[number, on] : switches) printrelay(interface, number);
  return exitok;
}

}  // namespace

extern const Command relaycommand = {
    "relay", "N STATE [N STATE ...]", "switch relays 0 to 3 (\"relais A\" to \"relais D\") and read them back",
    "STATE is on or 1, off or 0. The relays are switched in the order given, then each is read\n"
    "back.\n"
    "Through a service the relays not named keep their states: tixor relay 1 on, then\n"
    "tixor relay 2 on, leaves both on. On the library in this process (no service, --sim or\n"
    "--library), every switch drives all four relay lines and the relays not named here are\n"
    "driven to off, since each run loads the library afresh and the library starts with every\n"
    "relay commanded off: name every relay that must stay on, tixor relay 0 on 2 on.\n"
    "On a terminal: the relay, its name and its state; otherwise RELAY<TAB>on|off lines.\n",
    {}, relay};

}  // namespace tixor
