#include "settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tixorsim.h"

namespace {

constexpr int configurationerror = 78;

[[noreturn]] void badsetting(const char *name, const char *value, const char *accepted) {
  dprintf(2, "tixorsim: %s=\"%s\" is not valid: %s\n", name, value, accepted);
  _exit(configurationerror);
}

// A whole number in decimal or 0x hexadecimal, within [low, high].
bool parsenumber(const char *text, long low, long high, long &out) {
  if (*text == '\0') return false;
  char *end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 0);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

long number(const char *name, long fallback, long low, long high, const char *accepted) {
  const char *text = getenv(name);
  if (text == nullptr) return fallback;
  long value;
  if (!parsenumber(text, low, high, value)) badsetting(name, text, accepted);
  return value;
}

int stepnamed(const char *name) {
  static const struct { const char *name; int step; } steps[] = {
      {"open", TIXORSIM_OPEN},         {"lseek", TIXORSIM_LSEEK}, {"transfer", TIXORSIM_TRANSFER},
      {"close", TIXORSIM_CLOSE},       {"short", TIXORSIM_SHORT_READ},
  };
  for (const auto &s : steps) {
    if (strcmp(s.name, name) == 0) return s.step;
  }
  return 0;
}

Fault faultsetting() {
  constexpr const char *name = "TIXOR_SIM_FAIL";
  constexpr const char *accepted =
      "expected N:STEP or N:STEP:ERRNO, with N the access from 1, STEP one of open, lseek, "
      "transfer, close or short, and ERRNO a positive error number";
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
  Settings settings{};
  settings.dataregister = static_cast<uint8_t>(
      number("TIXOR_SIM_DATA", 0, 0, 255, "expected a byte from 0 to 255 (decimal or 0x hex)"));
  settings.counts[0] = static_cast<uint16_t>(
      number("TIXOR_SIM_CH0", 0, 0, 1023, "expected a count from 0 to 1023 (decimal or 0x hex)"));
  settings.counts[1] = static_cast<uint16_t>(
      number("TIXOR_SIM_CH1", 0, 0, 1023, "expected a count from 0 to 1023 (decimal or 0x hex)"));
  settings.absent = number("TIXOR_SIM_ABSENT", 0, 0, 1, "expected 0 (device present) or 1 (absent)") != 0;
  settings.fault = faultsetting();
  settings.tracefd = -1;
  if (const char *trace = getenv("TIXOR_SIM_TRACE"); trace != nullptr && *trace != '\0') {
    settings.tracefd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (settings.tracefd == -1) {
      dprintf(2, "tixorsim: TIXOR_SIM_TRACE=\"%s\": cannot open it for appending: %s\n", trace, strerror(errno));
      _exit(configurationerror);
    }
  }
  return settings;
}
