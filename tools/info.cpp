// tixor info: what the library says of itself and of every channel it offers.
#include <cstdio>

#include "tixor.h"

namespace tixor {

namespace {

// On a terminal, a list under headings; otherwise one tab-separated line per item, its kind
// first: library, title, detail, input, action, output, binary, relay.
int info(Invocation &invocation) {
  if (!invocation.operands.empty()) throw UsageError("info takes no arguments");
  const Texts &texts = invocation.interface().texts();
  const bool human = terminal(STDOUT_FILENO);
  const auto heading = [human](const char *text) {
    if (human) std::printf("%s\n", text);
  };
  // One channel: "  2  RAZ pour impression" under its heading, or "action<TAB>2<TAB>RAZ ...".
  const auto item = [human](const char *kind, int number, const std::string &name, const std::string &more) {
    if (human) {
      std::printf("  %d  %-20s %s\n", number, name.c_str(), more.c_str());
    } else {
      std::printf("%s\t%d\t%s%s%s\n", kind, number, name.c_str(), more.empty() ? "" : "\t", more.c_str());
    }
  };
  std::printf(human ? "library: %s\ntitle: %s\ndetail: %s\n" : "library\t%s\ntitle\t%s\ndetail\t%s\n",
              texts.library.c_str(), texts.title.c_str(), texts.detail.c_str());
  heading("analog inputs:");
  for (int channel = 0; channel < lxtixor::analoginputs; ++channel) {
    item("input", channel, texts.inputnames[channel], texts.inputlabels[channel]);
  }
  heading("actions:");
  for (int channel : {lxtixor::restoreaction, lxtixor::reinitaction}) item("action", channel, texts.inputnames[channel], "");
  heading(("analog output (fictitious, reads back " + std::to_string(texts.outputvalue) + "):").c_str());
  item("output", 0, texts.outputname, human ? "" : std::to_string(texts.outputvalue));
  heading("binary inputs (fictitious):");
  for (int channel = 0; channel < lxtixor::binaryinputs; ++channel) {
    item("binary", channel, texts.binarynames[channel], std::to_string(texts.binaryvalues[channel]));
  }
  heading("relays:");
  for (int relay = 0; relay < lxtixor::relays; ++relay) item("relay", relay, texts.relaynames[relay], "");
  return exitok;
}

}  // namespace

extern const Command infocommand = {
    "info", "", "show the library's title and detail, every channel's name, and the library file",
    "On a terminal: the texts, then each family of channels under a heading. Otherwise one line\n"
    "per item, tab-separated, its kind first:\n"
    "  library<TAB>PATH, title<TAB>TEXT, detail<TAB>TEXT,\n"
    "  input<TAB>CHANNEL<TAB>NAME<TAB>LABEL, action<TAB>CHANNEL<TAB>NAME,\n"
    "  output<TAB>CHANNEL<TAB>NAME<TAB>VALUE, binary<TAB>CHANNEL<TAB>NAME<TAB>VALUE,\n"
    "  relay<TAB>RELAY<TAB>NAME.\n",
    {}, info};

}  // namespace tixor
