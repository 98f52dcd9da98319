// Two fictitious binary inputs (always 0 and 1) and the four relays on D0-D3.
#include "api/exports.h"
#include "interface/state.h"

namespace {

constexpr unsigned relaycount = 4;

// A relay number as the index it names, or relaycount and above for every other number,
// negative ones included.
uint32_t relayindex(int32_t relay) { return static_cast<uint32_t>(relay); }

}  // namespace

int32_t eb(LX_ARGS(int32_t channel)) { return channel == 0 || channel == 1 ? channel : UNAVAILABLE; }

const char *neb(LX_ARGS(int32_t channel)) {
  switch (channel) {
    case 0: return "EB fictive 0";
    case 1: return "EB fictive 1";
    default: return "";
  }
}

int32_t sb(LX_ARGS(int32_t relay, int32_t value)) {
  const uint32_t index = relayindex(relay);
  if (index >= relaycount) return UNAVAILABLE;
  // Only the value 1 switches on.
  const uint8_t on = value == 1 ? 1 : 0;
  interfacestate.relaycmd[index] = on;
  // relay x 100 + value, wrapping modulo 2^32 like the host's own arithmetic would.
  const int32_t result = static_cast<int32_t>(index * 100u + static_cast<uint32_t>(value));
  writerelays();
  // Recorded for read-back only once the register write has come back.
  interfacestate.relaystate[index] = on;
  return result;
}

const char *nsb(LX_ARGS(int32_t relay)) {
  switch (relay) {
    case 0: return "relais A";
    case 1: return "relais B";
    case 2: return "relais C";
    case 3: return "relais D";
    default: return "";
  }
}

int32_t rsb(LX_ARGS(int32_t relay)) {
  const uint32_t index = relayindex(relay);
  if (index >= relaycount) return UNAVAILABLE;
  return interfacestate.relaystate[index] != 0 ? 1 : 0;
}
