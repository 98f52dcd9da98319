// tixor info: what the library says of itself and of every channel it offers.
#include <cstdio>

#include "tixor.h"

namespace tixor {

namespace {

int info(Invocation &invocation) {
  if (!invocation.operands.empty()) throw UsageError("info takes no arguments");
  lxtixor::Library &library = invocation.library();
  std::printf("library: %s\n", library.path().c_str());
  std::printf("title: %s\n", library.title().c_str());
  std::printf("detail: %s\n", library.detail().c_str());
  std::printf("analog inputs:\n");
  for (int channel = 0; channel < lxtixor::analoginputs; ++channel) {
    std::printf("  %d  %-20s %s\n", channel, library.inputname(channel).c_str(), library.inputlabel(channel).c_str());
  }
  std::printf("actions:\n");
  for (int channel : {lxtixor::restoreaction, lxtixor::reinitaction}) {
    std::printf("  %d  %s\n", channel, library.inputname(channel).c_str());
  }
  std::printf("analog output (fictitious, reads back %d):\n", library.outputvalue(0));
  for (int channel = 0; channel < lxtixor::analogoutputs; ++channel) {
    std::printf("  %d  %s\n", channel, library.outputname(channel).c_str());
  }
  std::printf("binary inputs (fictitious):\n");
  for (int channel = 0; channel < lxtixor::binaryinputs; ++channel) {
    std::printf("  %d  %-20s %d\n", channel, library.binaryinputname(channel).c_str(), library.binaryinput(channel));
  }
  std::printf("relays:\n");
  for (int relay = 0; relay < lxtixor::relays; ++relay) {
    std::printf("  %d  %s\n", relay, library.relayname(relay).c_str());
  }
  return exitok;
}

}  // namespace

extern const Command infocommand = {
    "info", "", "show the library's title and detail, every channel's name, and the library file", "", {}, info};

}  // namespace tixor
