// The interface's wiring: which line of the parallel port carries what. The library drives
// these lines and the simulator (sim/) answers them, both through these names; the tests keep
// their own copy of the sequences as an independent check.
#pragma once

#include <cstdint>

namespace lxtixor::lines {

// The data register, driven by the host. Its value at load belongs to whatever else uses the
// port (a printer); "RAZ pour impression" writes it back.
constexpr uint8_t relays = 0x0F;            // D0-D3: relay n on bit n, 1 closes it
constexpr uint8_t converter_power = 0x30;   // D4 and D5: the converters run while both are high
constexpr uint8_t converter_select = 0x40;  // D6: selects the converters while low
constexpr uint8_t converter_clock = 0x80;   // D7: the converters' common serial clock
constexpr uint8_t converter_lines = converter_power | converter_select | converter_clock;
static_assert((relays & converter_lines) == 0 && (relays | converter_lines) == 0xFF);

// The status register, driven by the interface: each converter's serial data output.
constexpr uint8_t channel0_data = 0x40;  // ACK (status bit 6), as the converter drives it
constexpr uint8_t channel1_data = 0x80;  // BUSY (status bit 7), which the port shows inverted

// Bits in one conversion, shifted out most significant first: counts 0 to 1023.
constexpr unsigned converter_bits = 10;

}  // namespace lxtixor::lines
