// The two serial converters share one clock, D7, and are read together: channel 0 on
// status bit 6 (ACK), channel 1 on status bit 7 (BUSY, which the port presents inverted).
// Every write carries the relay levels D0-D3 read at the start, so a read never switches a
// relay. No delay anywhere: the accesses themselves pace the clock.
#include "interface/lines.h"
#include "interface/state.h"
#include "port/port.h"

namespace lxtixor {
namespace {

// The converter lines of a read; the relay lines ride along unchanged.
constexpr uint16_t clock_low = lines::converter_power;                              // powered, selected
constexpr uint16_t clock_high = lines::converter_power | lines::converter_clock;    // powered, selected
constexpr uint16_t deselected = lines::converter_power | lines::converter_select;   // ends the frame

}  // namespace

void read_converters(uint16_t &count0, uint16_t &count1) {
  const uint16_t data = interface_state.data_port;
  const uint16_t status = interface_state.status_port;
  const uint16_t relay_lines = read_port(data) & lines::relays;
  count0 = 0;
  count1 = 0;
  write_port(data, relay_lines | clock_low);
  for (unsigned bit = 0; bit < lines::converter_bits; ++bit) {
    write_port(data, relay_lines | clock_high);
    const uint16_t busy = read_port(status) & lines::channel1_data;
    const uint16_t ack = read_port(status) & lines::channel0_data;
    count1 = static_cast<uint16_t>(count1 << 1);
    count0 = static_cast<uint16_t>(count0 << 1);
    if (busy == 0) count1 = static_cast<uint16_t>(count1 + 1);
    if (ack != 0) count0 = static_cast<uint16_t>(count0 + 1);
    write_port(data, relay_lines | clock_low);
  }
  write_port(data, relay_lines | deselected);
}

}  // namespace lxtixor
