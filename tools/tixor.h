// What the commands of tixor share, each part in a small file of its own: commands.cpp (the
// list of commands, commands.def), options.cpp (the command line), help.cpp (the help texts
// and usage errors), simulator.cpp (the parts beside the tool, and running again under --sim),
// library.cpp (loading the library for a command, with the lock of lock.h), interface.cpp
// (the interface a command works: the library in this process, or a service found or named),
// remote.cpp (the interface through a service, over the SCPI client of scpiclient.h),
// output.cpp (what is printed), clock.cpp (signals and the sampling clock), ending.cpp (exit
// handlers and the status of a run that the library ends), outputfile.cpp and plot.cpp (what
// record writes), devicecheck.cpp, and main.cpp. Each command is one file of its own.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lock.h"
#include "lxtixor.hpp"

namespace tixor {

// Exit statuses a script can rely on (the simulator adds 78 for a malformed setting).
enum Exit {
  exitok = 0,
  exitfailure = 1,       // the command could not do its work (a file cannot be written, ...)
  exitusage = 2,         // the command line is wrong
  exitdevice = 3,        // /dev/port cannot be opened for reading and writing
  exitlibrary = 4,       // the library or the simulator cannot be loaded
  exitinterface = 5,     // the interface failed during the command (the library's report)
  exitbusy = 6,          // another program holds the interface (see lock.h)
  exitservice = 7,       // the service named or found cannot be reached, or ended during the command
  exitinterrupted = 130  // record stopped by Ctrl-C or SIGTERM (what it recorded is kept)
};

// A wrong command line: reported with the command's usage, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A command that fails with a status of its own: the message, after the library's report
// when there is one (a port failure in the service comes back with it).
struct Failure : std::runtime_error {
  Failure(Exit status, const std::string &message, std::string report = {})
      : std::runtime_error(message), status(status), report(std::move(report)) {}
  Exit status;
  std::string report;
};

// --- The command line (options.cpp) ------------------------------------------------------

// One option, of tixor or of a command: --NAME, and -LETTER when it has one.
struct Option {
  const char *name;   // without the dashes: "interval"
  char letter;        // the short form, or 0
  const char *value;  // what the help calls its value ("S", "FILE"); nullptr for a flag
  const char *help;   // one line for the help
  bool optional = false;  // the value may be left out (--wait [SECONDS])
  bool repeatable = false;  // given again, its values add up, comma-separated (--listen A --listen B)
};

struct Invocation;
class Interface;

struct Command {
  const char *name;
  const char *synopsis;          // what follows "tixor NAME"
  const char *summary;           // one line, for tixor --help
  const char *details;           // the text after the options in tixor NAME --help
  std::vector<Option> options;   // the options of this command alone
  int (*run)(Invocation &);
  bool simulatorinworker = false;  // --sim preloads the simulator into a worker, not into tixor
};

// The commands in the order of tixor --help (commands.def), and the options every command takes.
const std::vector<const Command *> &commands();
const std::vector<Option> &globaloptions();

struct Invocation {
  const Command *command = nullptr;
  std::map<std::string, std::string> options;  // "--interval" -> "0.5"; flags map to ""
  std::vector<std::string> operands;

  bool has(const std::string &option) const { return options.count(option) != 0; }
  // The values of a repeatable option, in the order given (parse joins them with commas);
  // empty when it is absent.
  std::vector<std::string> list(const std::string &option) const;
  // The library to load: the file --library names, or the loader's liblxtixor.so.
  std::string librarypath() const;
  // The value of an option as a whole number within [low, high], or the fallback.
  long whole(const std::string &option, long fallback, long low, long high) const;
  // The value of an option in seconds, above 0 (or the fallback when it is absent).
  double seconds(const std::string &option, double fallback) const;
  // The interface for the command (interface.cpp), on the first call: through the service
  // that --connect names (exit 7 when it cannot be reached), else through the service that
  // answers on the default socket, else (and always under --sim or --library) the library
  // loaded in this process.
  Interface &interface();
  // The loaded library (library.cpp): on the first call, checks the device (unless on the
  // simulator), takes the interface (claiminterface), defers the stop signals, and loads it;
  // exits with 3, 6 or 4 when that is impossible.
  lxtixor::Library &library();
  // Takes the interface (lock.h) for the rest of the run, unless the run has a simulator of
  // its own; exits with 6 when another program holds it (after --wait), with 1 when the lock
  // file cannot be used. tixor serve's supervisor calls it without loading the library.
  void claiminterface();

 private:
  InterfaceLock lock_;  // released after the library is unloaded
  std::unique_ptr<lxtixor::Library> library_;
  std::unique_ptr<Interface> interface_;
};

// --- The interface a command works (interface.cpp, remote.cpp) ----------------------------

// What the library says of itself and of every channel, in UTF-8.
struct Texts {
  std::string library, title, detail;  // the library's file, its two texts
  std::string inputnames[4];           // inputs 0 and 1, then the actions 2 and 3
  std::string inputlabels[2];
  std::string outputname;
  int outputvalue = 0;
  std::string binarynames[2];
  int binaryvalues[2] = {};
  std::string relaynames[4];
};

// One sample of both inputs: its time from the start of sampling, and the two counts.
struct Sample {
  double seconds = 0;
  int counts[2] = {};
};

// What watch and record sample: both inputs, sample k due at k * interval from the start.
// A late sample is taken at once; past `end` by more than an interval, what is still due is
// given up.
struct SamplingPlan {
  double interval = 0.1;
  uint64_t samples = 0;    // how many are planned; 0: until stopped
  double end = INFINITY;   // seconds

  // Whether the n samples already taken are all that was planned.
  bool done(uint64_t n) const { return samples != 0 && n >= samples; }
  // Whether a sample at `seconds` comes too late, more than an interval past the end.
  bool pastend(double seconds) const { return seconds > end + interval; }
};

class Sampling {
 public:
  virtual ~Sampling() = default;
  // The next sample, waited for; false once the plan is done, a stop is requested, or the
  // run is past its end (gaveup()).
  virtual bool next(Sample &sample) = 0;
  bool gaveup() const { return gaveup_; }
  // Samples that were taken and lost (a service's scan buffer overflowed), or "" when none.
  virtual std::string lost() const { return {}; }

 protected:
  bool gaveup_ = false;
};

// The interface as a command works it: the library loaded in this process, or a service that
// owns it, reached over SCPI. A port failure ends the process from inside the library in the
// first case; through a service it is thrown as a Failure with the library's report.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual const Texts &texts() = 0;
  // One conversion per channel, in order.
  virtual std::vector<lxtixor::Reading> read(const std::vector<int> &channels) = 0;
  virtual void relay(int number, bool on) = 0;
  // The state a relay was last switched to: by this run of the library, or as the service
  // keeps it for all its clients.
  virtual bool relay(int number) = 0;
  virtual void restoreprinter() = 0;
  virtual void reinitialise() = 0;
  virtual std::unique_ptr<Sampling> sample(const SamplingPlan &plan) = 0;
  // "the service at PATH" through a service, "" for the library in this process.
  virtual std::string service() const { return {}; }
};

// The interface through the service at `target` (a Unix socket's path, or HOST:PORT), for
// `command`; a Failure with exit 7 when it cannot be reached or is not a tixor service.
std::unique_ptr<Interface> connectservice(const std::string &target, const char *command);
// The interface through the service that answers on one of the default sockets (TIXOR_SOCKET,
// or the user's and the system's), or nullptr when none does (no socket, or a stale one).
std::unique_ptr<Interface> findservice(const char *command);

// Under capabilities (setcap) a library named by --library runs with them: one that root does
// not own alone ends the run with status 4 (library.cpp).
void checklibraryoption(const Invocation &invocation);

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
// libtixorsim.so (preloadsimulator) when it is not. Returns only when the simulator is loaded.
void usesimulator(char **argv);
// Puts the simulator first in LD_PRELOAD, for the programs this process starts from now on,
// and returns its path; "" (LD_PRELOAD untouched) when there is none (simulatorpath).
std::string preloadsimulator();
// The simulator libtixorsim.so, beside the tool or where it is installed; empty if neither.
std::string simulatorpath();
// The library liblxtixor.so in the installed tree that the tool is part of (PREFIX/bin/tixor
// and PREFIX/lib/i386-linux-gnu), where its relative library path finds it; empty if none.
std::string librarybeside();

// --- Output (output.cpp) ------------------------------------------------------------------

// A standard stream that the process was started without (closed) is opened on /dev/null for
// reading only: no file the tool opens can take its number and receive the output meant for
// it, and writing to it still fails.
void keepstandardstreams();

// Flushes standard output; std::runtime_error "writing standard output failed: ..." when it
// or an earlier write failed (a full disk, a closed stream, a reader gone).
void flushstdout();

// Whether a stream is a terminal: data alone goes to stdout when it is not.
bool terminal(int fd);

// Whether the terminal shows UTF-8: the locale says so (LC_ALL, LC_CTYPE or LANG, the first
// set) and TERM is not "dumb".
bool utf8terminal();

// One relay and its state: "2  relais C  on" on a terminal, "2<TAB>on" otherwise.
void printrelay(Interface &interface, int number);

// A message on stderr, prefixed "tixor: ".
void note(const std::string &text);

// --- Signals and the clock (clock.cpp) ----------------------------------------------------

// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) never end the process inside a library
// call, where a converter read cut short would leave the converters selected in mid-frame:
// from the load of the library on (deferstop), they only set the stop request. A command that
// polls it (watch, record) calls installstop(), which adds SIGPIPE (the reader of the output
// gone; a write to it then fails with EPIPE), and ends on the request itself. For any other
// command, raisedeferredstop() lets the signal take its usual effect once the command is done.
void deferstop();
void installstop();
void raisedeferredstop();
bool stoprequested();
int stopsignalnumber();  // the signal that requested the stop, 0 if none
// Sleeps until the CLOCK_MONOTONIC time `until`; false when a stop request cut it short.
bool sleepuntil(const timespec &until);
double elapsed(const timespec &since);
// The time `seconds` after `from`.
timespec later(const timespec &from, double seconds);

// --- Recording (plot.cpp, outputfile.cpp) ------------------------------------------------

// The samples of a recording as its plot draws them, in bounded memory: time is cut into at
// most `limit` buckets, each keeping per input its lowest and its highest sample. A recording
// that outgrows them has its neighbouring buckets merged in pairs and their width doubled, so
// every peak stays in the plot and memory stays flat for any duration. Until then each sample
// (at most one per `width` seconds) is a bucket and a point of its own.
class PlotSeries {
 public:
  struct Extreme {
    double seconds;
    int count;
  };
  explicit PlotSeries(double width);
  void add(double seconds, const int counts[2]);
  uint64_t samples() const { return samples_; }
  double last() const { return last_; }  // the time of the last sample
  // The points to draw for an input, in the order of time.
  std::vector<Extreme> line(int channel) const;

 private:
  static constexpr size_t limit = 2048;
  struct Bucket {
    uint64_t samples = 0;
    Extreme low[2], high[2];
  };
  double width_;
  std::vector<Bucket> buckets_;
  uint64_t samples_ = 0;  // as many as record plans (up to 2^53), under -m32 too
  double last_ = 0;
};

// Writes an SVG line plot of both inputs in volts against time from 0 to `end` seconds, with
// axes, ticks, units and a legend.
void writeplot(FILE *to, const PlotSeries &series, const std::string names[2], const std::string &title, double end);

// Whether two paths name one file (the same file, or the same name in the same folder).
bool samefile(const std::string &first, const std::string &second);

// An output that a reader never sees half-written: "-" is standard output; a regular file (or
// a new one) is written to a temporary file in its folder, which commit() renames over it; a
// device or a pipe (/dev/null) is written in place. Opening fails (std::runtime_error) when
// the file cannot be written, before anything is replaced; an output never committed is
// removed, and the file it would have replaced stays as it was.
class OutputFile {
 public:
  explicit OutputFile(const std::string &path);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  FILE *stream() const { return stream_; }
  bool tostdout() const { return path_ == "-"; }
  std::string where() const;  // the path, or "standard output"
  // Hands what was written so far to the system; false when that fails (commit() tells why).
  bool flush();
  // Flushes and closes the output and puts it in place; std::runtime_error when that fails.
  void commit();
  void discard();

 private:
  std::string path_, temporary_;
  FILE *stream_ = nullptr;
  int error_ = 0;  // of the first flush that failed
};

// --- How a run ends (ending.cpp) ----------------------------------------------------------

// From the load of the library to the command's return, an exit() can only be the library's,
// on a failing port device: the exit handler then says so after the library's report and ends
// the process with exitinterface.
void commandstarted(const char *command);
void commandreturned();

// Work that must be done however the run ends: when the library ends the process from
// inside a call (exit() on a failing device), an exit handler runs it, the latest first.
// Destroying the AtExit cancels it; run() does it at once (and only once).
class AtExit {
 public:
  explicit AtExit(std::function<void()> work);
  ~AtExit();
  AtExit(const AtExit &) = delete;
  AtExit &operator=(const AtExit &) = delete;
  void run();

 private:
  std::function<void()> work_;
  bool done_ = false;
};

// --- The port device (devicecheck.cpp) ----------------------------------------------------

// The diagnosis of a port device that cannot be opened: what the error means here, what to
// do about it, how to try with --sim. `rawio`: this process has CAP_SYS_RAWIO; `lockdown`:
// the text of /sys/kernel/security/lockdown ("" when there is none); `besidelibrary`: the
// library that the tool finds through its own, relative library path ("" when none), which
// it must be given with --library once it has capabilities.
std::string devicediagnosis(int error, bool rawio, const std::string &lockdown, const std::string &besidelibrary);

// Exits with status 3 and the diagnosis when /dev/port does not open for reading and writing;
// `besidelibrary` (librarybeside) is asked only when the diagnosis names that library.
void checkdevice(std::string (*besidelibrary)());
// The diagnosis of an error of /dev/port, for this process.
std::string diagnosedevice(int error);

}  // namespace tixor
