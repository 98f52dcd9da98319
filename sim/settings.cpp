/*
 * Turns the TIXOR_SIM_... variables of the environment into one Settings value, and ends the
 * process at the first one it finds malformed. settingsfromenvironment takes the variables in
 * turn, some through number, signalsetting and faultsetting and the rest directly. The parse
 * functions below these only return false, and leave it to the caller that knows the variable's
 * name to end in badsetting. The text trace file is opened on the way, so its descriptor passes to
 * the caller; the shared and VCD paths point into the environment itself and are not copies.
 */
#include "settings.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tixorsim.h"

namespace {

constexpr int configurationerror = 78;

// Every setting there is; settingsfromenvironment reads each of them.
constexpr const char *knownsettings[] = {
    "TIXOR_SIM_DATA",  "TIXOR_SIM_CH0",   "TIXOR_SIM_CH1",    "TIXOR_SIM_ABSENT",
    "TIXOR_SIM_FAIL",  "TIXOR_SIM_TRACE", "TIXOR_SIM_SHARED", "TIXOR_SIM_VCD",
    "TIXOR_SIM_VCD_BUSES", "TIXOR_SIM_TIME",
};

// A variable that looks like a setting but is none (a typo) is said, not silently ignored.
void warnunknown() {
  // sizeof counts the terminating null, so 1 comes off: the first 10 characters are compared.
  constexpr size_t prefix = sizeof "TIXOR_SIM_" - 1;
  char list[256] = "";
  for (const char *name : knownsettings) {
    // strncat's bound leaves out the null it adds, hence the further 1. The ten names with their
    // separators take 165 of the 256 bytes; a list that outgrew the buffer would be cut short, not
    // overrun it.
    strncat(list, *list == '\0' ? "" : ", ", sizeof list - strlen(list) - 1);
    strncat(list, name, sizeof list - strlen(list) - 1);
  }
  for (char **variable = environ; *variable != nullptr; ++variable) {
    const char *entry = *variable;
    if (strncmp(entry, "TIXOR_SIM_", prefix) != 0) continue;
    const size_t length = strcspn(entry, "=");
    bool known = false;
    // The length is compared as well, so that TIXOR_SIM_CH01 does not pass for TIXOR_SIM_CH0.
    for (const char *name : knownsettings) known = known || (strlen(name) == length && strncmp(name, entry, length) == 0);
    if (known) continue;
    dprintf(2, "tixorsim: %.*s is not a setting of the simulator and is ignored (the settings: %s)\n",
            static_cast<int>(length), entry, list);
  }
}

// Numbers are read in the C locale whatever the host set (a host may call setlocale before
// its first use of the device): volts:2.5 is always two and a half, volts:2,5 never is.
locale_t clocale() {
  // Made once, at the first number read, and kept for the life of the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// _exit runs none of the host's exit handlers, which could call the device again while
// ensureconfigured still holds setuplock.
[[noreturn]] void badsetting(const char *name, const char *value, const char *accepted) {
  dprintf(2, "tixorsim: %s=\"%s\" is not valid: %s\n", name, value, accepted);
  _exit(configurationerror);
}

// A whole number in decimal or 0x hexadecimal, within [low, high].
bool parsenumber(const char *text, long low, long high, long &out) {
  // strtol_l would turn an empty text into 0 with nothing left over, and the checks below would
  // accept it.
  if (*text == '\0') return false;
  char *end = nullptr;
  // strtol_l sets errno on overflow but never clears it, so an older error would be taken for one
  // of this number.
  errno = 0;
  // Base 10 unless the text starts with 0x: a leading zero is not octal here.
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // "010" gives 10 and "0x10" gives 16; "0x" alone is refused, because the conversion stops at the
  // x.
  long value = strtol_l(text, &end, hex ? 16 : 10, clocale());
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

// An unset variable gives the fallback, which is not checked against the range; one set to an
// empty text is malformed.
long number(const char *name, long fallback, long low, long high, const char *accepted) {
  const char *text = getenv(name);
  if (text == nullptr) return fallback;
  long value;
  if (!parsenumber(text, low, high, value)) badsetting(name, text, accepted);
  return value;
}

// A noise seed: a whole number in decimal from 0 to 4294967295, digits only.
bool parseseed(const char *text, uint32_t &out) {
  // strtoull_l would skip leading spaces and accept a minus sign, wrapping the value:
  // "-18446744073709551615" would come out as 1.
  if (*text < '0' || *text > '9') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long value = strtoull_l(text, &end, 10, clocale());
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// A real in the C locale's notation, finite, and the whole text.
bool parsereal(const char *text, double &out) {
  if (*text == '\0') return false;
  char *end = nullptr;
  errno = 0;
  double value = strtod_l(text, &end, clocale());
  // strtod_l reads "inf" and "nan" without an error, so only the isfinite test keeps them out.
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
  out = value;
  return true;
}

constexpr const char *signalform =
    "expected a count from 0 to 1023 (decimal or 0x hex), or a signal in volts and seconds: volts:V, "
    "ramp:FROM:TO:PERIOD, sine:AMPLITUDE:OFFSET:PERIOD, square:LOW:HIGH:PERIOD or noise:MEAN:SPREAD:SEED "
    "(PERIOD above 0, SPREAD 0 or more, SEED a whole number from 0 to 4294967295)";

// TIXOR_SIM_CH0 and TIXOR_SIM_CH1: a plain count, or WAVEFORM:FIELD:... as signalform says.
bool parsesignal(const char *text, Signal &out) {
  long count;
  // A number out of range, such as 1024, goes on to the forms below and is refused there, as no
  // form has that name.
  if (parsenumber(text, 0, 1023, count)) {
    out = countsignal(count);
    return true;
  }
  static const struct { const char *name; int waveform; int fields; } forms[] = {
      {"volts", TIXORSIM_VOLTS, 1}, {"ramp", TIXORSIM_RAMP, 3},   {"sine", TIXORSIM_SINE, 3},
      {"square", TIXORSIM_SQUARE, 3}, {"noise", TIXORSIM_NOISE, 3},
  };
  char copy[128];
  // The text is split in a copy, since the colons are overwritten with nulls and getenv's text
  // belongs to the environment.
  if (strlen(text) >= sizeof copy) return false;
  strcpy(copy, text);
  char *fields[5];
  int found = 0;
  for (char *cursor = copy;;) {
    if (found == 5) return false;
    fields[found++] = cursor;
    char *colon = strchr(cursor, ':');
    if (colon == nullptr) break;
    *colon = '\0';
    cursor = colon + 1;
  }
  for (const auto &form : forms) {
    if (strcmp(form.name, fields[0]) != 0) continue;
    // The name counts as a field: "ramp:0:5:2" splits into 4, the form's 3 and one more. A
    // trailing colon adds an empty field and is refused here too.
    if (found != form.fields + 1) return false;
    Signal signal{form.waveform, 0, 0, 0, 0, 0};
    if (!parsereal(fields[1], signal.first)) return false;
    if (form.fields == 1) {
      out = signal;
      return true;
    }
    if (!parsereal(fields[2], signal.second)) return false;
    // The third field is a seed for noise and a period for the other forms; the period must be
    // above 0.
    if (form.waveform == TIXORSIM_NOISE) {
      if (!parseseed(fields[3], signal.seed) || signal.second < 0) return false;
    } else if (!parsereal(fields[3], signal.period) || !(signal.period > 0)) {
      return false;
    }
    out = signal;
    return true;
  }
  return false;
}

// named tells an input given as 0 from one left at the default 0; configure needs this when it
// joins a shared interface.
Signal signalsetting(const char *name, bool &named) {
  const char *text = getenv(name);
  named = text != nullptr;
  if (text == nullptr) return countsignal(0);
  Signal signal;
  if (!parsesignal(text, signal)) badsetting(name, text, signalform);
  return signal;
}

// 0 means an unknown name, which is free for this because the steps count from 1.
int stepnamed(const char *name) {
  static const struct { const char *name; int step; } steps[] = {
      {"open", TIXORSIM_OPEN},         {"lseek", TIXORSIM_LSEEK}, {"transfer", TIXORSIM_TRANSFER},
      {"close", TIXORSIM_CLOSE},       {"short", TIXORSIM_SHORT_READ}, {"shortwrite", TIXORSIM_SHORT_WRITE},
  };
  for (const auto &s : steps) {
    if (strcmp(s.name, name) == 0) return s.step;
  }
  return 0;
}

// "3:transfer:11" becomes access 3, step TIXORSIM_TRANSFER, error 11. When unset, the empty Fault
// has access 0, which means no fault.
Fault faultsetting() {
  constexpr const char *name = "TIXOR_SIM_FAIL";
  constexpr const char *accepted =
      "expected N:STEP or N:STEP:ERRNO, with N the access from 1, STEP one of open, lseek, "
      "transfer, close, short or shortwrite, and ERRNO a positive error number";
  const char *text = getenv(name);
  if (text == nullptr) return Fault{};
  char copy[64];
  if (strlen(text) >= sizeof copy) badsetting(name, text, accepted);
  strcpy(copy, text);
  char *access = copy;
  char *step = strchr(access, ':');
  if (step == nullptr) badsetting(name, text, accepted);
  *step++ = '\0';
  char *error = strchr(step, ':');
  if (error != nullptr) *error++ = '\0';
  // EIO stays when no ERRNO is given; "3:open:" has an empty one and is refused.
  long n, e = EIO;
  Fault fault{};
  if (!parsenumber(access, 1, 0x7FFFFFFF, n)) badsetting(name, text, accepted);
  fault.step = stepnamed(step);
  if (fault.step == 0) badsetting(name, text, accepted);
  if (error != nullptr && !parsenumber(error, 1, 0x7FFFFFFF, e)) badsetting(name, text, accepted);
  fault.access = static_cast<unsigned>(n);
  fault.error = static_cast<int>(e);
  return fault;
}

}  // namespace

Settings settingsfromenvironment() {
  // Comes first, so that a misspelt name is still reported when a malformed value then ends the
  // process.
  warnunknown();
  Settings settings{};
  settings.dataregister = static_cast<uint8_t>(
      number("TIXOR_SIM_DATA", 0, 0, 255, "expected a byte from 0 to 255 (decimal or 0x hex)"));
  settings.inputs[0] = signalsetting("TIXOR_SIM_CH0", settings.inputnamed[0]);
  settings.inputs[1] = signalsetting("TIXOR_SIM_CH1", settings.inputnamed[1]);
  settings.absent = number("TIXOR_SIM_ABSENT", 0, 0, 1, "expected 0 (device present) or 1 (absent)") != 0;
  settings.fault = faultsetting();
  // Settings{} leaves 0 here, which is a valid descriptor, so "no trace" has to be set explicitly.
  settings.tracefd = -1;
  // For the three variables that hold a path, an empty text counts as unset.
  if (const char *trace = getenv("TIXOR_SIM_TRACE"); trace != nullptr && *trace != '\0') {
    settings.tracefd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (settings.tracefd == -1) {
      dprintf(2, "tixorsim: TIXOR_SIM_TRACE=\"%s\": cannot open it for appending: %s\n", trace, strerror(errno));
      _exit(configurationerror);
    }
  }
  if (const char *shared = getenv("TIXOR_SIM_SHARED"); shared != nullptr && *shared != '\0') {
    settings.sharedpath = shared;
  }
  if (const char *vcd = getenv("TIXOR_SIM_VCD"); vcd != nullptr && *vcd != '\0') settings.vcdpath = vcd;
  settings.vcdbuses =
      number("TIXOR_SIM_VCD_BUSES", 0, 0, 1, "expected 0 (the lines only) or 1 (the registers as buses too)") != 0;
  if (const char *time = getenv("TIXOR_SIM_TIME"); time != nullptr) {
    // A separate flag, because 0 seconds is a valid time to set the clock at.
    settings.clockset = true;
    if (!parsereal(time, settings.clocktime) || settings.clocktime < 0) {
      badsetting("TIXOR_SIM_TIME", time, "expected the simulated time in seconds, 0 or more (in the C notation: 2.5)");
    }
  }
  return settings;
}
