#include "interface/state.h"

#include "interface/lines.h"
#include "port/port.h"

InterfaceState interfacestate;

void setbaseport(uint16_t base) {
  interfacestate.dataport = base;
  interfacestate.statusport = static_cast<uint16_t>(base + 1);
}

void initinterface() {
  uint16_t found = readport(interfacestate.dataport);
  interfacestate.savedvalue = found;
  using namespace lxtixor::lines;
  // Powered and selected with the clock high: no frame starts, whatever the lines were.
  writeport(interfacestate.dataport, static_cast<uint16_t>((found & relays) | converter_power | converter_clock));
}

void restoreprinter() {
  writeport(interfacestate.dataport, static_cast<uint16_t>(interfacestate.savedvalue & 0xFF));
}

void startup() {
  interfacestate.nbits = 10;
  setbaseport(lpt1);
  initinterface();
  for (uint8_t &state : interfacestate.relaystate) state = 0;
}
