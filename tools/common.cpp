// The part of tixor that every command shares: the command line, the help texts, the
// simulator, the library, output helpers and the stop request.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tixor.h"

namespace tixor {

namespace {

// Turns the words of the command line into an Invocation and runs the command it names. parse
// finds the command first, because the command's own tables decide which later words are options
// and which take a value. main then settles help and usage errors, lets --sim start the process
// again with the simulator preloaded, and calls the command's run, which gets the library through
// Invocation::library on first use. A command that must end cleanly calls installstop; from then
// on a signal sets a flag that stoprequested and sleepuntil read.
const std::vector<std::string> globalvalueoptions = {"--ch0", "--ch1", "--library"};
// Each spelling is stored under its own key in Invocation::options, so whoever asks for help has
// to test both --help and -h.
const std::vector<std::string> globalflagoptions = {"--sim", "--help", "-h", "--version"};

bool listed(const std::vector<std::string> &list, const std::string &word) {
  for (const std::string &entry : list) {
    if (entry == word) return true;
  }
  return false;
}

void printglobalhelp(FILE *to) {
  // The text is itself the format string, so a percent sign added to it must be doubled.
  std::fprintf(to,
               "Usage: tixor [--sim [--ch0 SIGNAL] [--ch1 SIGNAL]] [--library PATH] COMMAND [ARGUMENTS]\n"
               "\n"
               "Drives the TIXOR interface on the first parallel port through liblxtixor.so: two 10-bit\n"
               "analog inputs (0-1023 counts, 0 to 4.995 V) and four relays.\n"
               "\n"
               "Commands:\n");
  for (const Command *command : commands()) std::fprintf(to, "  %-8s %s\n", command->name, command->summary);
  std::fprintf(to,
               "\n"
               "Options (before or after the command):\n"
               "  --sim            run on the simulated interface (libtixorsim.so) instead of /dev/port\n"
               "  --ch0 SIGNAL     with --sim: what input 0 follows (sets TIXOR_SIM_CH0)\n"
               "  --ch1 SIGNAL     with --sim: what input 1 follows (sets TIXOR_SIM_CH1)\n"
               "  --library PATH   load this liblxtixor.so instead of the one the loader finds\n"
               "  -h, --help       show this help, or a command's help: tixor COMMAND --help\n"
               "  --version        show the version\n"
               "\n"
               "Signals of the simulator, in volts and seconds:\n"
               "  COUNT                         a fixed count, 0 to 1023\n"
               "  volts:V                       a fixed voltage\n"
               "  ramp:FROM:TO:PERIOD           from FROM to TO over each period, then again\n"
               "  sine:AMPLITUDE:OFFSET:PERIOD  OFFSET + AMPLITUDE * sin(2 pi t / PERIOD)\n"
               "  square:LOW:HIGH:PERIOD        LOW in the first half of each period, HIGH in the second\n"
               "  noise:MEAN:SPREAD:SEED        uniform in MEAN +- SPREAD, a new draw per conversion\n"
               "  A conversion gives round(volts * 1024 / 5), held to 0-1023. The other settings of the\n"
               "  simulator (TIXOR_SIM_DATA, TIXOR_SIM_TRACE, ...) are taken from the environment.\n"
               "\n"
               "Output:\n"
               "  When standard output is not a terminal it carries only the data, as tab-separated\n"
               "  lines; messages and progress go to standard error.\n"
               "\n"
               "Exit status:\n"
               "  0    success\n"
               "  1    the command failed (for instance a file could not be written)\n"
               "  2    wrong command line\n"
               "  3    the port device /dev/port cannot be opened (the cause is explained)\n"
               "  4    the library or the simulator cannot be loaded\n"
               "  78   a malformed setting of the simulator (--ch0, --ch1, TIXOR_SIM_...)\n"
               "  130  record stopped by Ctrl-C or SIGTERM; what it recorded is kept\n"
               "  The library itself ends the process when the port device fails during a call: status 1\n"
               "  after its exception report, or the error number after its run-time error line.\n");
}

void printcommandhelp(const Command &command) {
  std::printf("Usage: tixor [OPTIONS] %s %s\n\n%s\n", command.name, command.synopsis, command.summary);
  if (command.details[0] != '\0') std::printf("\n%s", command.details);
  std::printf("\nSee tixor --help for the options that every command takes and the exit statuses.\n");
}

// Leaves through std::exit, so stdio buffers are flushed but the callers' local objects are not
// destroyed. A null command means that none is known yet, and the hint then points to the general
// help.
[[noreturn]] void usagefailure(const Command *command, const std::string &message) {
  std::fprintf(stderr, "tixor: %s\n", message.c_str());
  if (command != nullptr) {
    std::fprintf(stderr, "Usage: tixor [OPTIONS] %s %s\nTry 'tixor %s --help'.\n", command->name, command->synopsis,
                 command->name);
  } else {
    std::fprintf(stderr, "Try 'tixor --help'.\n");
  }
  std::exit(exitusage);
}

// Matches the whole name only, with no abbreviations; nullptr means there is no such command.
const Command *findcommand(const std::string &name) {
  for (const Command *command : commands()) {
    if (name == command->name) return command;
  }
  return nullptr;
}

// Splits "--name=value" into its two parts; false for any other word.
bool splitoption(const std::string &word, std::string &name, std::string &value) {
  const size_t equals = word.find('=');
  // The name and value stay untouched on failure; parse relies on this, as it has already put the
  // whole word in the name.
  if (word.rfind("--", 0) != 0 || equals == std::string::npos) return false;
  name = word.substr(0, equals);
  value = word.substr(equals + 1);
  return true;
}

// The command is the first word that is neither an option nor an option's value.
const Command *commandof(const std::vector<std::string> &words, std::string &name) {
  for (size_t i = 0; i < words.size(); ++i) {
    // Only the global options can be skipped with their values here, since the command's own table
    // is not known before the command is. In "--ch0 512 read" the 512 is passed over and read is
    // found; "--ch0=512" is one word and falls through as an option.
    if (listed(globalvalueoptions, words[i])) {
      ++i;
    } else if (words[i].empty() || words[i][0] != '-') {
      name = words[i];
      return findcommand(words[i]);
    }
  }
  return nullptr;
}

// Goes over the words a second time, now with the command's tables added to the global ones. A
// repeated option keeps its last value, and options may stand between operands.
Invocation parse(const std::vector<std::string> &words) {
  std::string name;
  Invocation invocation;
  invocation.command = commandof(words, name);
  const Command *command = invocation.command;
  // An empty name means that no command was given at all, which main answers with the help; a name
  // without a command is an error here.
  if (command == nullptr && !name.empty()) usagefailure(nullptr, "unknown command '" + name + "'");
  bool commandseen = false;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string word = words[i], value;
    const bool joined = splitoption(words[i], word, value);
    const bool takesvalue = listed(globalvalueoptions, word) || (command != nullptr && listed(command->valueoptions, word));
    const bool isflag = listed(globalflagoptions, word) || (command != nullptr && listed(command->flagoptions, word));
    if (takesvalue) {
      if (!joined) {
        if (i + 1 == words.size()) usagefailure(command, word + " needs a value");
        // The next word is taken whatever it looks like, even with a leading dash, so a negative
        // number can be a value. commandof steps over the values of global options in the same
        // way.
        value = words[++i];
      }
      // For "--ch0=volts:2.5" the key is --ch0 and the value volts:2.5; the separate form "--ch0
      // volts:2.5" stores the same pair.
      invocation.options[word] = value;
    } else if (isflag && !joined) {
      // The empty string only marks the flag as present. A flag with a joined value, such as
      // --sim=1, does not come here and is refused below as an unknown option.
      invocation.options[word] = "";
    } else if (!word.empty() && word[0] == '-' && word != "-") {
      usagefailure(command, "unknown option " + words[i] + (command != nullptr ? std::string(" for ") + command->name : ""));
    } else if (!commandseen) {
      // The first plain word is the command's name, already looked up by commandof, so it must not
      // reach the operands.
      commandseen = true;
    } else {
      invocation.operands.push_back(words[i]);
    }
  }
  return invocation;
}

// "/usr/bin/tixor" gives "/usr/bin", and a bare name gives ".". For "/tixor" the result is empty,
// which still works because callers append a slash and a file name.
std::string directoryof(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string ownexecutable() {
  char buffer[4096];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

// volatile sig_atomic_t is the type that a signal handler may write while the main flow reads it.
// Zero means no request, as no signal has that number.
volatile sig_atomic_t stopsignal = 0;

void onstop(int signal) { stopsignal = signal; }

}  // namespace

// Built on the first call and holding only addresses, so it does not depend on the order in which
// the commands' own files are initialised. The order here is the order in the help.
const std::vector<const Command *> &commands() {
  static const std::vector<const Command *> all = {&infocommand,    &readcommand,   &relaycommand, &relayscommand,
                                                   &restorecommand, &reinitcommand, &watchcommand, &recordcommand};
  return all;
}

double Invocation::seconds(const std::string &option, double fallback) const {
  const auto found = options.find(option);
  if (found == options.end()) return fallback;
  const char *text = found->second.c_str();
  char *end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  // The whole text must be a number: "0.5" passes, while "2s" stops at the s and fails. strtod
  // also accepts inf and nan, which isfinite refuses, and errno catches values out of range. An
  // empty text needs its own test, because its end is already the terminating null.
  if (*text == '\0' || *end != '\0' || errno != 0 || !std::isfinite(value) || !(value > 0)) {
    throw UsageError(option + " expects a time in seconds above 0, not '" + found->second + "'");
  }
  return value;
}

namespace {

// Bounds are inclusive, and out is written only on success. strtol reports overflow through errno;
// without the test for an empty text, "" would pass as 0.
bool parsewhole(const std::string &text, long low, long high, long &out) {
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) return false;
  out = value;
  return true;
}

}  // namespace

// The fallback is returned as it is, without a check against low and high.
long Invocation::whole(const std::string &option, long fallback, long low, long high) const {
  const auto found = options.find(option);
  if (found == options.end()) return fallback;
  long value;
  if (!parsewhole(found->second, low, high, value)) {
    throw UsageError(option + " expects a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not '" + found->second + "'");
  }
  return value;
}

int operandnumber(const std::string &text, const std::string &what, int low, int high) {
  long value;
  if (!parsewhole(text, low, high, value)) {
    throw UsageError(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                     text + "'");
  }
  // The cast loses nothing, since parsewhole has held the value between two ints.
  return static_cast<int>(value);
}

// Loads the library once, on the first call, so a command that fails on its arguments before that
// never touches the device. The Invocation owns it, and the reference is valid only as long as the
// Invocation lives.
lxtixor::Library &Invocation::library() {
  if (!library_) {
    // The device check comes before the load so that a missing port is explained first; the
    // simulator needs no port device.
    if (!has("--sim")) checkdevice();
    const auto path = options.find("--library");
    library_ = std::make_unique<lxtixor::Library>(path != options.end() ? path->second : lxtixor::Library::defaultpath);
  }
  return *library_;
}

// Runs once in each of two processes. The first finds no simulator, sets LD_PRELOAD and replaces
// itself with the same program and arguments; the second finds the simulator's symbol and returns
// to main. Preloading takes effect only at program start, hence the restart.
void usesimulator(const Invocation &invocation, char **argv) {
  if (dlsym(RTLD_DEFAULT, "tixorsim_reset") != nullptr) {
    unsetenv("TIXOR_TOOL_PRELOADED");
    return;
  }
  // The marker shows that a restart has already happened. Without this stop, a loader that ignores
  // LD_PRELOAD would make the program restart itself forever.
  if (const char *tried = std::getenv("TIXOR_TOOL_PRELOADED"); tried != nullptr) {
    note(std::string("the simulator ") + tried + " was preloaded but is not in the process (LD_PRELOAD refused it?)");
    std::exit(exitlibrary);
  }
  const std::string here = directoryof(ownexecutable());
  const std::string candidates[] = {here + "/libtixorsim.so", here + "/../libtixorsim.so",
                                    here + "/../" TIXOR_SIM_LIBDIR "/libtixorsim.so", TIXOR_SIM_INSTALLED};
  // Points into candidates, so it must not outlive this function; the first readable file wins.
  const std::string *simulator = nullptr;
  for (const std::string &candidate : candidates) {
    if (access(candidate.c_str(), R_OK) == 0) {
      simulator = &candidate;
      break;
    }
  }
  if (simulator == nullptr) {
    note("the simulator libtixorsim.so is neither beside tixor (" + here + ") nor installed (" TIXOR_SIM_INSTALLED ")");
    std::exit(exitlibrary);
  }
  std::string preload = *simulator;
  // The simulator goes first so that its symbols are found before those of libraries that were
  // already preloaded, which are kept.
  if (const char *before = std::getenv("LD_PRELOAD"); before != nullptr && *before != '\0') preload += std::string(":") + before;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  setenv("TIXOR_TOOL_PRELOADED", simulator->c_str(), 1);
  if (invocation.has("--ch0")) setenv("TIXOR_SIM_CH0", invocation.options.at("--ch0").c_str(), 1);
  if (invocation.has("--ch1")) setenv("TIXOR_SIM_CH1", invocation.options.at("--ch1").c_str(), 1);
  // A successful execv discards unflushed stdio buffers together with the old process image.
  std::fflush(nullptr);
  execv("/proc/self/exe", argv);
  // Reached only when execv fails.
  note(std::string("cannot start tixor again with the simulator: ") + std::strerror(errno));
  std::exit(exitlibrary);
}

bool terminal(int fd) { return isatty(fd) == 1; }

// Ten decimals show any count exactly: one count is 5 / 1024 = 0.0048828125 V. Trailing zeros are
// then dropped, but one digit stays after the point, so 2.5000000000 becomes 2.5 and zero becomes
// 0.0.
std::string exactvolts(double volts) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10f", volts);
  std::string out = text;
  while (out.size() > 1 && out.back() == '0' && out[out.size() - 2] != '.') out.pop_back();
  return out;
}

void printrelay(const lxtixor::Library &library, int number) {
  const char *state = library.relay(number) ? "on" : "off";
  if (terminal(STDOUT_FILENO)) {
    std::printf("%d  %s  %s\n", number, library.relayname(number).c_str(), state);
  } else {
    std::printf("%d\t%s\n", number, state);
  }
}

void note(const std::string &text) { std::fprintf(stderr, "tixor: %s\n", text.c_str()); }

void installstop() {
  struct sigaction action {};
  action.sa_handler = onstop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a sleep ends at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool stoprequested() { return stopsignal != 0; }

// True only when the time was reached; false after a stop request or an error. The time is
// absolute, so going round again after another signal's EINTR does not lengthen the wait.
bool sleepuntil(const timespec &until) {
  while (!stoprequested()) {
    const int result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    if (result == 0) return true;
    if (result != EINTR) return false;
  }
  return false;
}

double elapsed(const timespec &since) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative and corrects the seconds: from 1.9 s to 3.1 s it is 2 -
  // 0.8 = 1.2.
  return static_cast<double>(now.tv_sec - since.tv_sec) + static_cast<double>(now.tv_nsec - since.tv_nsec) * 1e-9;
}

timespec later(const timespec &from, double seconds) {
  const double nanoseconds = static_cast<double>(from.tv_nsec) + seconds * 1e9;
  // From 10 s and 800000000 ns, adding 0.5 s gives 1300000000 ns: one whole second is carried,
  // leaving 11 s and 300000000 ns.
  const double whole = std::floor(nanoseconds / 1e9);
  timespec out;
  out.tv_sec = from.tv_sec + static_cast<time_t>(whole);
  out.tv_nsec = static_cast<long>(nanoseconds - whole * 1e9);
  // clock_nanosleep refuses a nanosecond field of a full second or more, so anything that rounding
  // leaves over is carried.
  if (out.tv_nsec >= 1000000000L) {
    out.tv_nsec -= 1000000000L;
    ++out.tv_sec;
  }
  return out;
}

}  // namespace tixor

int main(int argc, char **argv) {
  using namespace tixor;
  const std::vector<std::string> words(argv + 1, argv + argc);
  Invocation invocation = parse(words);
  const Command *command = invocation.command;
  if (command == nullptr) {
    if (invocation.has("--version")) {
      std::printf("tixor %s\n", TIXOR_VERSION);
      return exitok;
    }
    if (invocation.has("--help") || invocation.has("-h")) {
      printglobalhelp(stdout);
      return exitok;
    }
    // A bare tixor is a usage error, so its help goes to standard error and leaves standard output
    // free for data.
    printglobalhelp(stderr);
    return exitusage;
  }
  // Answered before the simulator or the library is touched, so help works on a machine that has
  // neither.
  if (invocation.has("--help") || invocation.has("-h")) {
    printcommandhelp(*command);
    return exitok;
  }
  if ((invocation.has("--ch0") || invocation.has("--ch1")) && !invocation.has("--sim")) {
    usagefailure(command, "--ch0 and --ch1 set the simulator's inputs: they need --sim");
  }
  // Must come before run: in the first process this call does not return, and the command runs
  // only in the restarted one.
  if (invocation.has("--sim")) usesimulator(invocation, argv);
  try {
    return command->run(invocation);
  } catch (const UsageError &error) {
    // Bad values are noticed only when the command asks for them, through seconds, whole or
    // operandnumber; the exception brings them back here, where the command is known and its usage
    // can be shown.
    usagefailure(command, error.what());
  } catch (const lxtixor::LoadError &error) {
    note(error.what());
    return exitlibrary;
  } catch (const std::exception &error) {
    note(error.what());
    return exitfailure;
  }
}
