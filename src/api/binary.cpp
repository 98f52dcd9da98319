// Two fictitious binary inputs (always 0 and 1) and the four relays on D0-D3.
#include "api/exports.h"
#include "interface/state.h"

namespace lxtixor {

int32_t eb(LX_ARGS(int32_t channel)) { return in_range(channel, 2) ? channel : unavailable; }

const char *neb(LX_ARGS(int32_t channel)) {
  switch (channel) {
    case 0: return "EB fictive 0";
    case 1: return "EB fictive 1";
    default: return "";
  }
}

int32_t sb(LX_ARGS(int32_t relay, int32_t value)) {
  if (!in_range(relay, relay_count)) return unavailable;
  const uint32_t index = static_cast<uint32_t>(relay);
  // Only the value 1 switches on.
  const uint8_t on = value == 1 ? 1 : 0;
  interface_state.relays_commanded[index] = on;
  // relay x 100 + value, wrapping modulo 2^32 like the host's own arithmetic would.
  const int32_t result = static_cast<int32_t>(index * 100u + static_cast<uint32_t>(value));
  write_relays();
  // Confirmed for read-back only once the register write has come back.
  interface_state.relays_confirmed[index] = on;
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
  if (!in_range(relay, relay_count)) return unavailable;
  return interface_state.relays_confirmed[relay] != 0 ? 1 : 0;
}

}  // namespace lxtixor
