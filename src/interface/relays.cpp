#include "interface/lines.h"
#include "interface/state.h"
#include "port/port.h"

void writerelays() {
  const uint16_t found = readport(interfacestate.dataport);
  uint16_t value = found & lxtixor::lines::converter_lines;
  for (unsigned relay = 0; relay < 4; ++relay) {
    if (interfacestate.relaycmd[relay] != 0) value = static_cast<uint16_t>(value | (1u << relay));
  }
  writeport(interfacestate.dataport, value);
}
