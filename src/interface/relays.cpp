// The relays on D0-D3: the commanded images put on the lines in one write.
#include "interface/lines.h"
#include "interface/state.h"
#include "port/port.h"

namespace lxtixor {

void write_relays() {
  const uint16_t found = read_port(interface_state.data_port);
  uint16_t value = found & lines::converter_lines;
  for (unsigned relay = 0; relay < relay_count; ++relay) {
    if (interface_state.relays_commanded[relay] != 0) value = static_cast<uint16_t>(value | (1u << relay));
  }
  write_port(interface_state.data_port, value);
}

}  // namespace lxtixor
