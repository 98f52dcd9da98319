// What the commands of tixor share: the parsed command line, the exit statuses, output
// helpers, the loaded library, and the stop request of Ctrl-C.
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

struct Invocation;

struct Command {
  const char *name;
  const char *synopsis;                 // what follows "tixor NAME"
  const char *summary;                  // one line, for tixor --help
  const char *details;                  // the rest of tixor NAME --help
  std::vector<std::string> valueoptions;  // options of the command that take a value
  std::vector<std::string> flagoptions;   // options of the command without a value
  int (*run)(Invocation &);
};

// The commands, one file each, and their order in tixor --help.
extern const Command infocommand, readcommand, relaycommand, relayscommand, restorecommand, reinitcommand,
    watchcommand, recordcommand;
const std::vector<const Command *> &commands();

struct Invocation {
  const Command *command = nullptr;
  std::map<std::string, std::string> options;  // "--interval" -> "0.5"; flags map to ""
  std::vector<std::string> operands;

  bool has(const std::string &option) const { return options.count(option) != 0; }
  // The value of an option as a whole number within [low, high], or the fallback.
  long whole(const std::string &option, long fallback, long low, long high) const;
  // The value of an option in seconds, above 0 (or the fallback when it is absent).
  double seconds(const std::string &option, double fallback) const;
  // The loaded library: on the first call, checks the device (unless on the simulator) and
  // loads it; exits with 3 or 4 when that is impossible.
  lxtixor::Library &library();

 private:
  std::unique_ptr<lxtixor::Library> library_;
};

// An operand that is a whole number within [low, high]; `what` names it in the error.
int operandnumber(const std::string &text, const std::string &what, int low, int high);

// Whether a stream is a terminal: data alone goes to stdout when it is not.
bool terminal(int fd);

// Formats volts exactly (every count gives at most ten decimals): 1.46484375.
std::string exactvolts(double volts);

// One relay and what this process last commanded for it: "2  relais C  on" on a terminal,
// "2<TAB>on" otherwise.
void printrelay(const lxtixor::Library &library, int number);

// A message on stderr, prefixed "tixor: ".
void note(const std::string &text);

// Ctrl-C and SIGTERM: after installstop(), they only set the stop request, which the loops
// of watch and record poll; the library itself never sees a signal.
void installstop();
bool stoprequested();
// Sleeps until the CLOCK_MONOTONIC time `until`; false when a stop request cut it short.
bool sleepuntil(const timespec &until);
double elapsed(const timespec &since);
// The time `seconds` after `from`.
timespec later(const timespec &from, double seconds);

// One row of a recording.
struct Sample {
  double seconds;  // since the start of the recording
  int counts[2];
};

// Writes an SVG line plot of both inputs in volts against time (0 to `duration` or the last
// sample), with axes, ticks, units and a legend.
void writeplot(FILE *to, const std::vector<Sample> &samples, const std::string names[2],
               const std::string &title, double duration);

// The diagnosis of a port device that cannot be opened: what the error means here, what to
// do about it, how to try with --sim. `rawio`: this process has CAP_SYS_RAWIO; `lockdown`:
// the text of /sys/kernel/security/lockdown ("" when there is none).
std::string devicediagnosis(int error, bool rawio, const std::string &lockdown);

// Exits with status 3 and the diagnosis when /dev/port does not open for reading and writing.
void checkdevice();

// Makes sure the simulator is in the process: re-executes tixor with LD_PRELOAD of
// libtixorsim.so (found beside the tool or where it is installed) and the settings of --ch0
// and --ch1 when it is not. Returns only when the simulator is loaded.
void usesimulator(const Invocation &invocation, char **argv);

}  // namespace tixor
