// tixor read [CHANNEL]: one conversion of an input, or of each, as counts and volts.
#include <unistd.h>

#include <cstdio>

#include "tixor.h"

namespace tixor {

namespace {

int read(Invocation &invocation) {
  if (invocation.operands.size() > 1) throw UsageError("read takes at most one channel");
  int first = 0, last = lxtixor::analoginputs - 1;
  if (!invocation.operands.empty()) {
    first = last = operandnumber(invocation.operands[0], "the channel", 0, lxtixor::analoginputs - 1);
  }
  lxtixor::Library &library = invocation.library();
  const bool human = terminal(STDOUT_FILENO);
  for (int channel = first; channel <= last; ++channel) {
    const lxtixor::Reading reading = library.read(channel);
    if (human) {
      std::printf("%d  %-12s %4d counts  %.4f V\n", channel, library.inputname(channel).c_str(), reading.count,
                  reading.volts);
    } else {
      std::printf("%d\t%d\t%s\n", channel, reading.count, exactvolts(reading.volts).c_str());
    }
  }
  return exitok;
}

}  // namespace

extern const Command readcommand = {
    "read", "[CHANNEL]", "read input 0 or 1 (both when no channel is given) as a count and in volts",
    "Each input is one conversion (both converters run; the library returns one count).\n"
    "On a terminal: the channel, its name, the count and the volts rounded to 0.1 mV.\n"
    "Otherwise one line per channel: CHANNEL<TAB>COUNT<TAB>VOLTS, the volts exact (count * 5 / 1024).\n",
    {}, read};

}  // namespace tixor
