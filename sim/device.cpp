#include "device.h"

namespace {

// Status bits 0-5 as a port with this interface shows them: bits 0-2 unused (read 1),
// ERROR (bit 3, active low) not asserted, SELECT (bit 4) high, PAPER OUT (bit 5) low.
constexpr uint8_t idlestatus = 0x1F;

uint8_t statusregister(const Port &port) {
  uint8_t status = idlestatus;
  if (converteroutput(port.converters, 0)) status |= 0x40;   // ACK follows channel 0
  if (!converteroutput(port.converters, 1)) status |= 0x80;  // bit 7 is BUSY inverted
  return status;
}

}  // namespace

void resetport(Port &port, uint8_t data, const uint16_t inputs[2]) {
  port.data = data;
  port.inputs[0] = inputs[0];
  port.inputs[1] = inputs[1];
  resetconverters(port.converters, data);
}

uint8_t readportbyte(const Port &port, uint32_t address) {
  if (address == dataaddress) return port.data;
  if (address == statusaddress) return statusregister(port);
  return 0xFF;
}

void writeportbyte(Port &port, uint32_t address, uint8_t value) {
  if (address != dataaddress) return;
  port.data = value;
  driveconverters(port.converters, value, port.inputs);
}
