// The command line of tixor, read by getopt_long over one table: the options of tixor and of
// every command. Options go before or after the command, with their value joined or not
// (--interval=0.5, --interval 0.5, -oFILE, -o FILE), and "--" ends them. The first word that
// is not an option is the command, the others its operands; an option that the command does
// not take is an error that names the command.
#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tixor.h"

namespace tixor {

namespace {

const std::vector<Option> tixoroptions = {
    {"sim", 0, nullptr, "run on the simulated interface (libtixorsim.so) instead of /dev/port"},
    {"ch0", 0, "SIGNAL", "with --sim: what input 0 follows (sets TIXOR_SIM_CH0)"},
    {"ch1", 0, "SIGNAL", "with --sim: what input 1 follows (sets TIXOR_SIM_CH1)"},
    {"vcd", 0, "FILE", "with --sim: write the port's lines to FILE, a VCD trace (sets TIXOR_SIM_VCD)"},
    {"library", 0, "PATH", "load this liblxtixor.so instead of the one the loader finds"},
    {"connect", 0, "PATH|HOST:PORT", "run the command through the service on this Unix socket or TCP address"},
    {"wait", 0, "SECONDS", "when another program holds the interface, wait for it (at most SECONDS)", true},
    {"help", 'h', nullptr, "show this help, or a command's help: tixor COMMAND --help"},
    {"version", 0, nullptr, "show the version"},
};

// getopt_long answers a long option with its index in the table, offset past every letter.
constexpr int firstcode = 256;

// A whole decimal number within [low, high]: no sign other than "-", no blanks, no other base.
bool parseinteger(const std::string &text, long low, long high, long &out) {
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) return false;
  out = value;
  return true;
}

// "-1", "-25": a negative number, which is an operand (out of range), not a cluster of letters.
bool negativenumber(const char *word) {
  if (word[0] != '-' || word[1] == '\0') return false;
  for (const char *c = word + 1; *c != '\0'; ++c) {
    if (std::isdigit(static_cast<unsigned char>(*c)) == 0) return false;
  }
  return true;
}

// A word that can be the value of an option whose value may be left out: a number of seconds.
bool seconds(const char *word) {
  char *end = nullptr;
  std::strtod(word, &end);
  return end != word && *end == '\0' && std::isdigit(static_cast<unsigned char>(word[0])) != 0;
}

const Command *findcommand(const std::string &name) {
  for (const Command *command : commands()) {
    if (name == command->name) return command;
  }
  return nullptr;
}

bool takes(const std::vector<Option> &options, const Option *option) {
  for (const Option &entry : options) {
    if (std::strcmp(entry.name, option->name) == 0) return true;
  }
  return false;
}

// The options of tixor and of all the commands, each name once: a name means the same to
// every command that takes it (--interval is a time for watch and for record).
std::vector<const Option *> everyoption() {
  std::vector<const Option *> all;
  const auto add = [&all](const Option &option) {
    for (const Option *known : all) {
      if (std::strcmp(known->name, option.name) == 0) return;
    }
    all.push_back(&option);
  };
  for (const Option &option : tixoroptions) add(option);
  for (const Command *command : commands()) {
    for (const Option &option : command->options) add(option);
  }
  return all;
}

}  // namespace

const std::vector<Option> &globaloptions() { return tixoroptions; }

Invocation parse(int argc, char **argv) {
  const std::vector<const Option *> known = everyoption();
  std::vector<option> table;
  std::string letters = "-:";  // words in order (code 1), ':' for a missing value
  for (size_t i = 0; i < known.size(); ++i) {
    const Option &entry = *known[i];
    const int argument = entry.value == nullptr ? no_argument : entry.optional ? optional_argument : required_argument;
    table.push_back({entry.name, argument, nullptr, firstcode + static_cast<int>(i)});
    if (entry.letter != 0) letters += std::string(1, entry.letter) + (entry.value == nullptr ? "" : entry.optional ? "::" : ":");
  }
  table.push_back({nullptr, 0, nullptr, 0});
  const auto byletter = [&known](int letter) -> const Option * {
    for (const Option *entry : known) {
      if (entry->letter == letter) return entry;
    }
    return nullptr;
  };
  const auto bycode = [&](int code) -> const Option * {
    return code >= firstcode ? known[static_cast<size_t>(code - firstcode)] : byletter(code);
  };

  Invocation invocation;
  std::string commandname, problem;
  bool unknownoption = false;  // the problem is an option that no command takes
  bool commandseen = false;
  std::vector<const Option *> given;
  const auto word = [&](const char *text) {
    if (!commandseen) {
      commandseen = true;
      commandname = text;
      invocation.command = findcommand(text);
    } else {
      invocation.operands.push_back(text);
    }
  };
  const auto complain = [&](const std::string &text, bool unknown = false) {
    if (!problem.empty()) return;
    problem = text;
    unknownoption = unknown;
  };
  opterr = 0;
  optind = 1;
  for (;;) {
    const int before = optind;
    const int code = getopt_long(argc, argv, letters.c_str(), table.data(), nullptr);
    if (code == -1) break;
    if (code == 1) {
      word(optarg);
      continue;
    }
    if (code == '?' && std::isdigit(optopt) != 0 && before < argc && negativenumber(argv[before])) {
      word(argv[before]);
      while (optind == before) getopt_long(argc, argv, letters.c_str(), table.data(), nullptr);
      continue;
    }
    if (code == ':') {
      const Option *entry = bycode(optopt);
      complain((optopt < firstcode ? std::string("-") + static_cast<char>(optopt) : std::string("--") + entry->name) +
               " needs a value");
      continue;
    }
    if (code == '?') {
      if (optopt >= firstcode) {
        complain(std::string("--") + bycode(optopt)->name + " takes no value");
      } else if (optopt != 0) {
        complain(std::string("unknown option -") + static_cast<char>(optopt), true);
      } else {
        const std::string text = argv[optind - 1];
        complain("unknown option " + text.substr(0, text.find('=')), true);
      }
      continue;
    }
    const Option *entry = bycode(code);
    std::string value = optarg != nullptr ? optarg : "";
    // An optional value is joined in getopt's convention; a number of seconds right after
    // the option is taken as its value too (--wait 5), since no command is a number.
    if (entry->optional && optarg == nullptr && optind < argc && seconds(argv[optind])) value = argv[optind++];
    const std::string key = std::string("--") + entry->name;
    const auto earlier = invocation.options.find(key);
    if (entry->repeatable && earlier != invocation.options.end()) {
      earlier->second += "," + value;
    } else {
      invocation.options[key] = value;
    }
    given.push_back(entry);
  }
  for (int i = optind; i < argc; ++i) word(argv[i]);

  const Command *command = invocation.command;
  if (command == nullptr) {
    // A value-taking option that swallowed the command: "--ch0 read" forgot the signal.
    for (const Option *entry : given) {
      const std::string &value = invocation.options.at(std::string("--") + entry->name);
      if (entry->value != nullptr && findcommand(value) != nullptr) {
        usagefailure(nullptr, std::string("--") + entry->name + " needs a " + entry->value + ": it took the command '" +
                                  value + "' as its value");
      }
    }
  }
  if (command == nullptr && commandseen) usagefailure(nullptr, "unknown command '" + commandname + "'");
  if (!problem.empty()) {
    usagefailure(command, problem + (unknownoption && command != nullptr ? std::string(" for ") + command->name : ""));
  }
  if (command == nullptr) return invocation;
  for (const Option *entry : given) {
    if (!takes(tixoroptions, entry) && !takes(command->options, entry)) {
      usagefailure(command, std::string("unknown option --") + entry->name + " for " + command->name);
    }
  }
  return invocation;
}

std::vector<std::string> Invocation::list(const std::string &option) const {
  std::vector<std::string> out;
  const auto found = options.find(option);
  if (found == options.end()) return out;
  std::string rest = found->second;
  for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1)) {
    out.push_back(rest.substr(0, comma));
  }
  out.push_back(rest);
  return out;
}

double Invocation::seconds(const std::string &option, double fallback) const {
  const auto found = options.find(option);
  if (found == options.end()) return fallback;
  const char *text = found->second.c_str();
  char *end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0' || errno != 0 || !std::isfinite(value) || !(value > 0)) {
    throw UsageError(option + " expects a time in seconds above 0, not '" + found->second + "'");
  }
  return value;
}

long Invocation::whole(const std::string &option, long fallback, long low, long high) const {
  const auto found = options.find(option);
  if (found == options.end()) return fallback;
  long value;
  if (!parseinteger(found->second, low, high, value)) {
    throw UsageError(option + " expects a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not '" + found->second + "'");
  }
  return value;
}

int operandnumber(const std::string &text, const std::string &what, int low, int high) {
  long value;
  if (!parseinteger(text, low, high, value)) {
    throw UsageError(what + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                     text + "'");
  }
  return static_cast<int>(value);
}

}  // namespace tixor
