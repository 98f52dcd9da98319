// The two converters as counts and volts, their names, and the two actions that share the
// channel numbers: 2 restores the data register for a printer, 3 initialises the interface
// again. Texts are ISO-8859-1: "R\xE9initialisation" holds the single byte 0xE9.
#include <cstring>

#include "api/exports.h"
#include "interface/state.h"

namespace {

// The names of nea, each padded with NULs to the size of neabuffer so that nea copies them
// in one fixed-size move; the last one, empty, stands for every other channel.
using Name = char[21];
constexpr Name neanames[] = {"CAN voie 0", "CAN voie 1", "RAZ pour impression", "R\xE9initialisation", ""};
constexpr const Name &restorename = neanames[2];
constexpr const Name &reinitname = neanames[3];

// The name given by the last call of nea, with its NUL.
char neabuffer[sizeof(Name)];

// The result of the last call of pead.
double peadvalue;

const Name &neaname(int32_t channel) {
  const uint32_t index = static_cast<uint32_t>(channel);
  return neanames[index < 4 ? index : 4];
}

}  // namespace

int32_t ea(LX_ARGS(int32_t channel)) {
  int32_t result = UNAVAILABLE;
  switch (channel) {
    case 0:
    case 1: {
      // One read clocks both converters; the other channel's count is discarded.
      uint16_t count0;
      uint16_t count1;
      readconverters(count0, count1);
      result = channel == 0 ? count0 : count1;
      break;
    }
    case 2: restoreprinter(); break;
    case 3: initinterface(); break;
    default: break;
  }
  return result;
}

const char *nea(LX_ARGS(int32_t channel)) {
  memcpy(neabuffer, neaname(channel), sizeof neabuffer);
  return neabuffer;
}

double ead(LX_ARGS(int32_t channel)) {
  if (channel < 0 || channel > 3) return UNAVAILABLE_REAL;
  // Channels 2 and 3 scale the -777 of ea like a count: -3.7939453125. Every result is exact.
  return ea(LX_ARGS(channel)) * 5.0 / 1024.0;
}

const char *nead(LX_ARGS(int32_t channel)) {
  switch (channel) {
    case 0: return "E. analogique 0";
    case 1: return "E. analogique 1";
    case 2: return restorename;
    case 3: return reinitname;
    default: return "";
  }
}

const double *pead(int32_t channel) {
  peadvalue = ead(LX_ARGS(channel));
  return &peadvalue;
}
