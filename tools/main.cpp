// tixor: the command line read, the simulator brought in when asked, and the command run;
// what a command throws becomes a message and an exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tixor.h"

namespace {

// What was printed, flushed and checked: a write that failed fails the run.
int outputchecked(int status) {
  try {
    tixor::flushstdout();
    return status;
  } catch (const std::exception &error) {
    tixor::note(error.what());
    return tixor::exitfailure;
  }
}

// The command, its output flushed and checked.
int runcommand(tixor::Invocation &invocation) {
  using namespace tixor;
  const Command *command = invocation.command;
  try {
    const int status = command->run(invocation);
    commandreturned();
    flushstdout();
    raisedeferredstop();
    return status;
  } catch (const UsageError &error) {
    commandreturned();
    usagefailure(command, error.what());
  } catch (const lxtixor::LoadError &error) {
    commandreturned();
    note(error.what());
    return exitlibrary;
  } catch (const Failure &failure) {
    commandreturned();
    std::fflush(stdout);
    if (!failure.report.empty()) std::fprintf(stderr, "%s\n", failure.report.c_str());
    note(failure.what());
    return failure.status;
  } catch (const std::exception &error) {
    commandreturned();
    note(error.what());
    return exitfailure;
  }
}

}  // namespace

int main(int argc, char **argv) {
  using namespace tixor;
  keepstandardstreams();
  Invocation invocation = parse(argc, argv);
  const Command *command = invocation.command;
  if (command == nullptr) {
    if (invocation.has("--version")) {
      std::printf("tixor %s\n", TIXOR_VERSION);
      return outputchecked(exitok);
    }
    if (invocation.has("--help")) {
      printglobalhelp(stdout);
      return outputchecked(exitok);
    }
    printglobalhelp(stderr);
    return exitusage;
  }
  if (invocation.has("--help")) {
    printcommandhelp(*command);
    return outputchecked(exitok);
  }
  if ((invocation.has("--ch0") || invocation.has("--ch1")) && !invocation.has("--sim")) {
    usagefailure(command, "--ch0 and --ch1 set the simulator's inputs: they need --sim");
  }
  if (invocation.has("--connect")) {
    if (std::strcmp(command->name, "serve") == 0) usagefailure(command, "--connect is for the clients of a service, not for serve");
    if (invocation.has("--sim") || invocation.has("--library")) {
      usagefailure(command, "--connect runs the command in the service; --sim and --library run it in this process");
    }
  }
  checklibraryoption(invocation);
  if (invocation.has("--vcd")) {
    if (!invocation.has("--sim")) usagefailure(command, "--vcd traces the simulated interface: it needs --sim");
    setenv("TIXOR_SIM_VCD", invocation.options.at("--vcd").c_str(), 1);  // for a worker too
  }
  // The simulator's inputs, for this process once it has the simulator, or for a worker.
  if (invocation.has("--ch0")) setenv("TIXOR_SIM_CH0", invocation.options.at("--ch0").c_str(), 1);
  if (invocation.has("--ch1")) setenv("TIXOR_SIM_CH1", invocation.options.at("--ch1").c_str(), 1);
  if (invocation.has("--sim") && !command->simulatorinworker) usesimulator(argv);
  return runcommand(invocation);
}
