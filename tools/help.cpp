// What tixor says of itself: tixor --help, tixor COMMAND --help, and the answer to a wrong
// command line. The option lines come from the same tables as the parser's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tixor.h"

namespace tixor {

namespace {

// "-o, --output FILE.csv", "--wait [SECONDS]".
std::string label(const Option &option) {
  // A letter of 0 means the option has only its long form. A null value marks a flag; otherwise
  // value is the placeholder shown to the reader, in brackets when it may be left out.
  std::string out = option.letter != 0 ? std::string("-") + option.letter + ", --" : "--";
  out += option.name;
  if (option.value != nullptr) out += option.optional ? std::string(" [") + option.value + "]" : std::string(" ") + option.value;
  return out;
}

// An option without a help text is internal (serve's --worker-fd) and is not shown.
void printoptions(FILE *to, const std::vector<Option> &options) {
  // The widest label has to be known before the first line is printed, so the list is gone through
  // twice.
  size_t width = 0;
  for (const Option &option : options) width = std::max(width, label(option).size());
  for (const Option &option : options) {
    if (option.help == nullptr) continue;
    // The star takes the column width from an int argument, hence the cast. With labels of 10 and
    // 12 characters the width is 12, and the shorter one gets two spaces of padding, so the help
    // texts start in one column.
    std::fprintf(to, "  %-*s  %s\n", static_cast<int>(width), label(option).c_str(), option.help);
  }
}

}  // namespace

// The commands and options are read from their tables, so a new one appears here by itself. The
// signals, the service rules and the exit statuses are fixed text and must be changed by hand
// together with the behaviour they describe. The caller chooses the stream.
void printglobalhelp(FILE *to) {
  std::fprintf(to,
               "Usage: tixor [OPTIONS] COMMAND [ARGUMENTS]\n"
               "\n"
               "Drives the TIXOR interface on the first parallel port through liblxtixor.so: two 10-bit\n"
               "analog inputs (0-1023 counts, 0 to 4.995 V) and four relays.\n"
               "\n"
               "Commands:\n");
  // Names are padded to eight characters; a longer one is printed whole but pushes its summary out
  // of the column.
  for (const Command *command : commands()) std::fprintf(to, "  %-8s %s\n", command->name, command->summary);
  std::fprintf(to, "\nOptions (before or after the command; -- ends the options):\n");
  printoptions(to, globaloptions());
  // This text is passed as the format string, so a percent sign added to it has to be written
  // twice.
  std::fprintf(to,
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
               "Through a service (tixor serve):\n"
               "  Every command but serve runs through the service that --connect names (status 7 when\n"
               "  it cannot be reached), or else through the one that answers on the default socket:\n"
               "  TIXOR_SOCKET when it is set, otherwise $XDG_RUNTIME_DIR/tixor.sock (not as root) and\n"
               "  /run/tixor/tixor.sock. With none there, it loads the library in this process, as do\n"
               "  --sim and --library always. The output is the same either way; through a service the\n"
               "  relays keep their states from one command to the next.\n"
               "\n"
               "Output:\n"
               "  When standard output is not a terminal it carries only the data, as tab-separated\n"
               "  lines; messages and progress go to standard error.\n"
               "\n"
               "Exit status:\n"
               "  0    success\n"
               "  1    the command failed (a file, the output or the lock file could not be used,\n"
               "       record took no sample, or a service refused the command or lost samples)\n"
               "  2    wrong command line\n"
               "  3    the port device /dev/port cannot be opened (the cause is explained), or the\n"
               "       service cannot reach the interface\n"
               "  4    the library or the simulator cannot be loaded (or, with capabilities, --library\n"
               "       names a library that root does not own alone)\n"
               "  5    the interface failed during the command (in this process or in the service):\n"
               "       the library's report on standard error comes first, then \"tixor: the interface\n"
               "       failed during COMMAND\"\n"
               "  6    another program holds the interface (the lock file, TIXOR_LOCK_FILE or\n"
               "       /run/lock/tixor.lock, names it); --wait waits for it\n"
               "  7    the service that --connect names (or that answers on the default socket) cannot\n"
               "       be reached, is not a tixor service, or ended during the command\n"
               "  78   a malformed setting of the simulator (--ch0, --ch1, TIXOR_SIM_...)\n"
               "  130  record stopped by Ctrl-C, SIGTERM or SIGHUP; what it recorded is kept\n");
}

// Prints to standard output only, as this help is always an answer to a request. The parts come in
// a fixed order: usage, summary, the command's own options, details, and the pointer to the
// general help.
void printcommandhelp(const Command &command) {
  // The space before the synopsis is an argument of its own, so that a command without arguments
  // leaves no blank at the end of its usage line.
  std::printf("Usage: tixor [OPTIONS] %s%s%s\n\n%s\n", command.name, *command.synopsis != '\0' ? " " : "",
              command.synopsis, command.summary);
  // A command without options of its own gets no empty heading.
  if (!command.options.empty()) {
    std::printf("\nOptions:\n");
    printoptions(stdout, command.options);
  }
  // An empty string, not a null pointer, stands for no details: the first character is read
  // without a test for null.
  if (command.details[0] != '\0') std::printf("\n%s", command.details);
  std::printf("\nSee tixor --help for the options that every command takes and the exit statuses.\n");
}

// Takes a null command when the mistake was found before any command was known; the hint then
// names the general help. Everything goes to standard error, so a script that reads standard
// output gets no stray lines.
void usagefailure(const Command *command, const std::string &message) {
  std::fprintf(stderr, "tixor: %s\n", message.c_str());
  if (command != nullptr) {
    std::fprintf(stderr, "Usage: tixor [OPTIONS] %s %s\nTry 'tixor %s --help'.\n", command->name, command->synopsis,
                 command->name);
  } else {
    std::fprintf(stderr, "Try 'tixor --help'.\n");
  }
  // std::exit runs the exit handler of ending.cpp once that is registered, so pending AtExit work
  // is still done. While a command is marked as running, that handler replaces the status with
  // exitinterface; commandreturned must therefore come before a call to this function if the usage
  // status is to reach the shell.
  std::exit(exitusage);
}

}  // namespace tixor
