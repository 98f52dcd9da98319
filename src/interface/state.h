// The process-wide record of the interface, the start-up, and the sequences on the port.
#pragma once

#include <cstdint>

namespace lxtixor {

constexpr unsigned relay_count = 4;

struct InterfaceState {
  int32_t saved_value;    // data register as read by the last init_interface (0 to 255)
  uint16_t data_port;     // data register: D0-D3 relays, D4-D7 converter lines
  uint16_t status_port;   // status register, always data_port + 1
  // Per relay, 0 or 1: the state sb last commanded, which write_relays puts on D0-D3 ...
  uint8_t relays_commanded[relay_count];
  // ... and the state confirmed once that write came back, which rsb answers.
  uint8_t relays_confirmed[relay_count];
};

// Zero until the start-up runs; owned by the library from load to unload.
extern InterfaceState interface_state;

constexpr uint16_t lpt1 = 888;

// Run once by the loader's initialisation entry: the port addresses of LPT1, init_interface,
// relays_confirmed cleared. One read and one write of the data register.
void start_up();

// Saves the data register and sets D7 = 1, D6 = 0, D5 = D4 = 1, keeping D0-D3.
void init_interface();

// Writes the saved data register back, for a printer on the same port.
void restore_printer();

// Clocks both converters once and yields both counts, most significant bit first.
void read_converters(uint16_t &count0, uint16_t &count1);

// Puts the four relays_commanded images on D0-D3, keeping D4-D7 as read.
void write_relays();

}  // namespace lxtixor
