// The two serial converters share one clock, D7, and are read together: channel 0 on
// status bit 6 (ACK), channel 1 on status bit 7 (BUSY, which the port presents inverted).
// Every write carries the relay levels D0-D3 read at the start, so a read never switches a
// relay. No delay anywhere: the accesses themselves pace the clock.
#include "interface/state.h"
#include "port/port.h"

void readconverters(uint16_t &count0, uint16_t &count1) {
  const uint16_t data = interfacestate.dataport;
  const uint16_t status = interfacestate.statusport;
  const uint16_t relays = readport(data) & 0x0F;
  count0 = 0;
  count1 = 0;
  writeport(data, relays | 0x30);  // clock low, D6 low, D5 = D4 = 1
  for (unsigned bit = 0; bit < interfacestate.nbits; ++bit) {
    writeport(data, relays | 0xB0);  // clock high
    const uint16_t busy = readport(status) & 0x80;
    const uint16_t ack = readport(status) & 0x40;
    count1 = static_cast<uint16_t>(count1 << 1);
    count0 = static_cast<uint16_t>(count0 << 1);
    if (busy == 0) count1 = static_cast<uint16_t>(count1 + 1);
    if (ack != 0) count0 = static_cast<uint16_t>(count0 + 1);
    writeport(data, relays | 0x30);  // clock low
  }
  writeport(data, relays | 0x70);  // D6 high: end of the read
}
