// One fictitious analog output, channel 0: writing to it does nothing, reading it back
// answers 2. Nothing here touches the port.
#include "api/exports.h"

namespace lxtixor {
namespace {

constexpr char output_name[] = "SA fictive";

// The result of the last call of psad.
double psad_value;

}  // namespace

int32_t sa(LX_ARGS(int32_t, int32_t)) { return unavailable; }

// The channel is the 16 bits of AX; the upper half of EAX is whatever the caller left there.
const char *nsa(int32_t ax) { return static_cast<uint16_t>(ax) == 0 ? output_name : ""; }

double sad(LX_ARGS(int32_t, RealBits)) { return 0.0; }

const char *nsad(LX_ARGS(int32_t channel)) { return channel == 0 ? output_name : ""; }

int32_t rsa(LX_ARGS(int32_t channel)) { return channel == 0 ? 2 : unavailable; }

double rsad(LX_ARGS(int32_t channel)) { return channel == 0 ? 2.0 : unavailable_real; }

// The value arrives by address in EDX and is only read, as bits.
const double *psad(int32_t channel, const RealBits *value) {
  const RealBits copy = *value;
  psad_value = sad(LX_ARGS(channel, copy));
  return &psad_value;
}

}  // namespace lxtixor
