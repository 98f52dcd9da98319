// tixor: the command line read, the simulator brought in when asked, and the command run;
// what a command throws becomes a message and an exit status.
#include <cstdio>

#include "tixor.h"

int main(int argc, char **argv) {
  using namespace tixor;
  Invocation invocation = parse(argc, argv);
  const Command *command = invocation.command;
  if (command == nullptr) {
    if (invocation.has("--version")) {
      std::printf("tixor %s\n", TIXOR_VERSION);
      return exitok;
    }
    if (invocation.has("--help")) {
      printglobalhelp(stdout);
      return exitok;
    }
    printglobalhelp(stderr);
    return exitusage;
  }
  if (invocation.has("--help")) {
    printcommandhelp(*command);
    return exitok;
  }
  if ((invocation.has("--ch0") || invocation.has("--ch1")) && !invocation.has("--sim")) {
    usagefailure(command, "--ch0 and --ch1 set the simulator's inputs: they need --sim");
  }
  if (invocation.has("--sim")) usesimulator(invocation, argv);
  try {
    return command->run(invocation);
  } catch (const UsageError &error) {
    usagefailure(command, error.what());
  } catch (const lxtixor::LoadError &error) {
    note(error.what());
    return exitlibrary;
  } catch (const std::exception &error) {
    note(error.what());
    return exitfailure;
  }
}
