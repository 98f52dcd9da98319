// What the commands of tixor share, each part in a small file of its own: commands.cpp (the
// list of commands, commands.def), options.cpp (the command line), help.cpp (the help texts
// and usage errors), simulator.cpp (running again under --sim), library.cpp (loading the
// library for a command), output.cpp (what is printed), clock.cpp (signals and the sampling
// clock), plot.cpp, devicecheck.cpp, and main.cpp. Each command is one file of its own.
#pragma once

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lxtixor.hpp"

namespace tixor {

// Exit statuses a script can rely on (the simulator adds 78 for a malformed setting).
enum Exit {
  exitok = 0,
  exitfailure = 1,       // the command could not do its work (a file cannot be written, ...)
  exitusage = 2,         // the command line is wrong
  exitdevice = 3,        // /dev/port cannot be opened for reading and writing
  exitlibrary = 4,       // the library or the simulator cannot be loaded
  exitinterrupted = 130  // record stopped by Ctrl-C or SIGTERM (what it recorded is kept)
};

// A wrong command line: reported with the command's usage, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --- The command line (options.cpp) ------------------------------------------------------

// One option, of tixor or of a command: --NAME, and -LETTER when it has one.
struct Option {
  const char *name;   // without the dashes: "interval"
  char letter;        // the short form, or 0
  const char *value;  // what the help calls its value ("S", "FILE"); nullptr for a flag
  const char *help;   // one line for the help
  bool optional = false;  // the value may be left out (--wait [SECONDS])
};

struct Invocation;

struct Command {
  const char *name;
  const char *synopsis;          // what follows "tixor NAME"
  const char *summary;           // one line, for tixor --help
  const char *details;           // the text after the options in tixor NAME --help
  std::vector<Option> options;   // the options of this command alone
  int (*run)(Invocation &);
};

// The commands in the order of tixor --help (commands.def), and the options every command takes.
const std::vector<const Command *> &commands();
const std::vector<Option> &globaloptions();

struct Invocation {
  const Command *command = nullptr;
  std::map<std::string, std::string> options;  // "--interval" -> "0.5"; flags map to ""
  std::vector<std::string> operands;

  bool has(const std::string &option) const { return options.count(option) != 0; }
  // The value of an option as a whole number within [low, high], or the fallback.
  long whole(const std::string &option, long fallback, long low, long high) const;
  // The value of an option in seconds, above 0 (or the fallback when it is absent).
  double seconds(const std::string &option, double fallback) const;
  // The loaded library (library.cpp): on the first call, checks the device (unless on the
  // simulator) and loads it; exits with 3 or 4 when that is impossible.
  lxtixor::Library &library();

 private:
  std::unique_ptr<lxtixor::Library> library_;
};

// The command line of tixor, parsed with getopt_long. A wrong one ends the process with
// status 2 and a message; --help and --version need no command.
Invocation parse(int argc, char **argv);

// An operand that is a whole number within [low, high]; `what` names it in the error.
int operandnumber(const std::string &text, const std::string &what, int low, int high);

// --- Help and usage errors (help.cpp) -----------------------------------------------------

void printglobalhelp(FILE *to);
void printcommandhelp(const Command &command);
// A wrong command line: the message, the command's usage, and exit status 2.
[[noreturn]] void usagefailure(const Command *command, const std::string &message);

// --- Running under the simulator (simulator.cpp) ------------------------------------------

// Makes sure the simulator is in the process: re-executes tixor with LD_PRELOAD of
// libtixorsim.so (found beside the tool or where it is installed) and the settings of --ch0
// and --ch1 when it is not. Returns only when the simulator is loaded.
void usesimulator(const Invocation &invocation, char **argv);

// --- Output (output.cpp) ------------------------------------------------------------------

// Whether a stream is a terminal: data alone goes to stdout when it is not.
bool terminal(int fd);

// Formats volts exactly (every count gives at most ten decimals): 1.46484375.
std::string exactvolts(double volts);

// One relay and what this process last commanded for it: "2  relais C  on" on a terminal,
// "2<TAB>on" otherwise.
void printrelay(const lxtixor::Library &library, int number);

// A message on stderr, prefixed "tixor: ".
void note(const std::string &text);

// --- Signals and the clock (clock.cpp) ----------------------------------------------------

// Ctrl-C and SIGTERM: after installstop(), they only set the stop request, which the loops
// of watch and record poll; the library itself never sees a signal.
void installstop();
bool stoprequested();
// Sleeps until the CLOCK_MONOTONIC time `until`; false when a stop request cut it short.
bool sleepuntil(const timespec &until);
double elapsed(const timespec &since);
// The time `seconds` after `from`.
timespec later(const timespec &from, double seconds);

// --- Recording (plot.cpp) -----------------------------------------------------------------

// One row of a recording.
struct Sample {
  double seconds;  // since the start of the recording
  int counts[2];
};

// Writes an SVG line plot of both inputs in volts against time (0 to `duration` or the last
// sample), with axes, ticks, units and a legend.
void writeplot(FILE *to, const std::vector<Sample> &samples, const std::string names[2],
               const std::string &title, double duration);

// --- The port device (devicecheck.cpp) ----------------------------------------------------

// The diagnosis of a port device that cannot be opened: what the error means here, what to
// do about it, how to try with --sim. `rawio`: this process has CAP_SYS_RAWIO; `lockdown`:
// the text of /sys/kernel/security/lockdown ("" when there is none).
std::string devicediagnosis(int error, bool rawio, const std::string &lockdown);

// Exits with status 3 and the diagnosis when /dev/port does not open for reading and writing.
void checkdevice();

}  // namespace tixor
