// The record of the interface, the start-up, and the two sequences that frame the work on the
// port: the initial levels, and the data register given back to a printer.
#include "interface/state.h"

#include "interface/lines.h"
#include "port/port.h"

namespace lxtixor {

InterfaceState interface_state;

void init_interface() {
  const uint16_t found = read_port(interface_state.data_port);
  interface_state.saved_value = found;
  // Powered and selected with the clock high: no frame starts, whatever the lines were.
  write_port(interface_state.data_port,
             static_cast<uint16_t>((found & lines::relays) | lines::converter_power | lines::converter_clock));
}

void restore_printer() {
  write_port(interface_state.data_port, static_cast<uint16_t>(interface_state.saved_value & 0xFF));
}

void start_up() {
  interface_state.data_port = lpt1;
  interface_state.status_port = lpt1 + 1;
  init_interface();
  for (uint8_t &confirmed : interface_state.relays_confirmed) confirmed = 0;
}

}  // namespace lxtixor
