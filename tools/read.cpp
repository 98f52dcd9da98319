// tixor read [CHANNEL...]: one conversion of each input named (both by default), as counts and
// volts.
#include <unistd.h>

#include <cstdio>

#include "recording/csv.h"
#include "tixor.h"

namespace tixor {

namespace {

// Turns the operands into channel numbers, has the interface read them in one call and prints a
// line for each reading. The whole list is built before the interface is asked for, so the
// operands are dealt with before any input is read.
int read(Invocation &invocation) {
  std::vector<int> channels;
  for (const std::string &operand : invocation.operands) {
    channels.push_back(operandnumber(operand, "the channel", 0, lxtixor::analoginputs - 1));
  }
  // A channel named twice stays in the list twice, since nothing here removes duplicates.
  if (channels.empty()) channels = {0, 1};
  Interface &interface = invocation.interface();
  const bool human = terminal(STDOUT_FILENO);
  for (const lxtixor::Reading &reading : interface.read(channels)) {
    if (human) {
      std::printf("%d  %-12s %4d counts  %.4f V\n", reading.channel, interface.texts().inputnames[reading.channel].c_str(),
                  reading.count, reading.volts);
    } else {
      // One count is 5 / 1024 = 0.0048828125 V, which the four decimals of the terminal line round
      // to 0.0049; this line keeps the digits.
      std::printf("%d\t%d\t%s\n", reading.channel, reading.count, service::exactvolts(reading.count).c_str());
    }
  }
  return exitok;
}

}  // namespace

extern const Command readcommand = {
    "read", "[CHANNEL...]", "read inputs 0 and 1, or the ones named, as a count and in volts",
    "Each channel named is one conversion, in the order given (both converters run each time;\n"
    "the library returns the count of the one asked for): tixor read 1 reads input 1 alone.\n"
    "On a terminal: the channel, its name, the count and the volts rounded to 0.1 mV.\n"
    "Otherwise one line per channel: CHANNEL<TAB>COUNT<TAB>VOLTS, the volts exact (count * 5 / 1024).\n",
    {}, read};

}  // namespace tixor
