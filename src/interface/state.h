// The process-wide record of the interface, the start-up, and the sequences on the port.
#pragma once

#include <cstdint>

struct InterfaceState {
  int32_t savedvalue;     // data register as read by the last initinterface (0 to 255)
  uint16_t dataport;      // data register: D0-D3 relays, D4-D7 converter lines
  uint16_t statusport;    // status register, always dataport + 1
  uint8_t relaycmd[4];    // relay states last commanded (0 or 1), put on D0-D3 by writerelays
  uint8_t nbits;          // bits clocked out of the converters per read
  uint8_t relaystate[4];  // relay states reported back to hosts (0 or 1)
};

// Zero until the start-up runs; owned by the library from load to unload.
extern InterfaceState interfacestate;

constexpr uint16_t lpt1 = 888;

// Run once by the initialisation entry: nbits, port addresses, initinterface, relaystate
// cleared. One read and one write of the data register.
void startup();

void setbaseport(uint16_t base);

// Saves the data register and sets D7 = 1, D6 = 0, D5 = D4 = 1, keeping D0-D3.
void initinterface();

// Writes the saved data register back, for a printer on the same port.
void restoreprinter();

// Clocks both converters once and yields both counts, most significant bit first.
void readconverters(uint16_t &count0, uint16_t &count1);

// Puts the four relaycmd images on D0-D3, keeping D4-D7 as read.
void writerelays();
