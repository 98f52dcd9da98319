// The two serial converters share one clock, D7, and are read together: channel 0 on
// status bit 6 (ACK), channel 1 on status bit 7 (BUSY, which the port presents inverted).
// Every write carries the relay levels D0-D3 read at the start, so a read never switches a
// relay. No delay anywhere: the accesses themselves pace the clock.
#include "interface/lines.h"
#include "interface/state.h"
#include "port/port.h"

namespace {

using namespace lxtixor::lines;

// The converter lines of a read; the relay lines ride along unchanged.
constexpr uint16_t clock_low = converter_power;                      // powered, selected
constexpr uint16_t clock_high = converter_power | converter_clock;   // powered, selected
constexpr uint16_t deselected = converter_power | converter_select;  // ends the frame

}  // namespace

void readconverters(uint16_t &count0, uint16_t &count1) {
  const uint16_t data = interfacestate.dataport;
  const uint16_t status = interfacestate.statusport;
  const uint16_t relaylines = readport(data) & relays;
  count0 = 0;
  count1 = 0;
  writeport(data, relaylines | clock_low);
  for (unsigned bit = 0; bit < interfacestate.nbits; ++bit) {
    writeport(data, relaylines | clock_high);
    const uint16_t busy = readport(status) & channel1_data;
    const uint16_t ack = readport(status) & channel0_data;
    count1 = static_cast<uint16_t>(count1 << 1);
    count0 = static_cast<uint16_t>(count0 << 1);
    if (busy == 0) count1 = static_cast<uint16_t>(count1 + 1);
    if (ack != 0) count0 = static_cast<uint16_t>(count0 + 1);
    writeport(data, relaylines | clock_low);
  }
  writeport(data, relaylines | deselected);
}
