// The two converters as counts and volts, their names, and the two actions that share the
// channel numbers: 2 restores the data register for a printer, 3 initialises the interface
// again. Texts are ISO-8859-1: "R\xE9initialisation" holds the single byte 0xE9.
#include <cstring>

#include "api/exports.h"
#include "interface/state.h"

namespace lxtixor {
namespace {

// The numbers that ea answers: inputs 0 and 1, actions 2 and 3.
constexpr uint32_t analog_numbers = 4;

// The names of nea, each padded with NULs to the size of nea_buffer so that nea copies them
// in one fixed-size move; the last one, empty, stands for every other channel.
using Name = char[21];
constexpr Name nea_names[analog_numbers + 1] = {"CAN voie 0", "CAN voie 1", "RAZ pour impression", "R\xE9initialisation", ""};
constexpr const Name &restore_name = nea_names[2];
constexpr const Name &reinit_name = nea_names[3];

// The name given by the last call of nea, with its NUL.
char nea_buffer[sizeof(Name)];

// The result of the last call of pead.
double pead_value;

const Name &nea_name(int32_t channel) {
  return nea_names[in_range(channel, analog_numbers) ? static_cast<uint32_t>(channel) : analog_numbers];
}

}  // namespace

int32_t ea(LX_ARGS(int32_t channel)) {
  int32_t result = unavailable;
  switch (channel) {
    case 0:
    case 1: {
      // One read clocks both converters; the other channel's count is discarded.
      uint16_t count0;
      uint16_t count1;
      read_converters(count0, count1);
      result = channel == 0 ? count0 : count1;
      break;
    }
    case 2: restore_printer(); break;
    case 3: init_interface(); break;
    default: break;
  }
  return result;
}

const char *nea(LX_ARGS(int32_t channel)) {
  memcpy(nea_buffer, nea_name(channel), sizeof nea_buffer);
  return nea_buffer;
}

double ead(LX_ARGS(int32_t channel)) {
  if (!in_range(channel, analog_numbers)) return unavailable_real;
  // Channels 2 and 3 scale the -777 of ea like a count: -3.7939453125. Every result is exact.
  return ea(LX_ARGS(channel)) * 5.0 / 1024.0;
}

const char *nead(LX_ARGS(int32_t channel)) {
  switch (channel) {
    case 0: return "E. analogique 0";
    case 1: return "E. analogique 1";
    case 2: return restore_name;
    case 3: return reinit_name;
    default: return "";
  }
}

const double *pead(int32_t channel) {
  pead_value = ead(LX_ARGS(channel));
  return &pead_value;
}

}  // namespace lxtixor
