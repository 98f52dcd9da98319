// The two serial 10-bit converters of the interface, as the data lines drive them.
//
// Both converters hang on the same three groups of data lines:
//   D4 and D5  power: a converter runs only while both are high;
//   D6         select, active low: high deselects the converters and ends any frame;
//   D7         the serial clock.
// Each converter has one data output: channel 0 drives ACK (status bit 6), channel 1 drives
// BUSY (status bit 7, which the port presents inverted). A 1 is a high level. The lines carry
// the names the library drives them by (src/interface/lines.h).
//
// A frame is one conversion shifted out most significant bit first:
// - it starts when the converters, powered and idle, see select low and the clock low
//   together, on a change of the lines: the clock falling while selected, select falling
//   while the clock is low, or power coming up into that state. At that moment both inputs
//   are converted, and the most significant bit appears on the outputs;
// - within a frame, a rising clock edge arms the shift and the following falling edge moves
//   the next bit onto the outputs; after the last bit the outputs are low;
// - select going high (or the power going down) ends the frame; the converters are idle and
//   their outputs low until the next frame.
// So the bit on the outputs is stable through each high phase of the clock, where the
// library samples it. Rising edges seen while idle do nothing; this is why the write of the
// initialisation (clock high, select low) neither starts nor disturbs a frame, whatever the
// lines were before, and the first read after it, after "RAZ pour impression" or after
// "Réinitialisation" gets its count from the first bit on.
//
// One sequence cannot be told apart from a clock pulse on the lines: a "RAZ pour impression"
// that restores a value with D5 = D4 = 1 and D7 = D6 = 0 (0x30 to 0x3F, found at load) starts
// a frame, and a "Réinitialisation" right after it raises the clock within that frame. The
// next read is then one bit late, on the simulator as it would be on the hardware.
#pragma once

#include <cstdint>

struct ConverterBus {
  enum class Phase : uint8_t { off, idle, frame };
  Phase phase;
  bool armed;        // a rising clock edge was seen in this frame
  int8_t bit;        // the bit on the outputs during a frame: 9 down to 0, then -1
  uint8_t lines;     // the data lines as last driven
  uint16_t held[2];  // the counts converted at the start of the frame
};

// Power-on with the data lines at `lines`: idle (or off), whatever the lines.
void resetconverters(ConverterBus &bus, uint8_t lines);

// The data lines change to `lines`; `inputs` are the counts a conversion would take now.
void driveconverters(ConverterBus &bus, uint8_t lines, const uint16_t inputs[2]);

// The level of converter `channel`'s data output (true is high).
bool converteroutput(const ConverterBus &bus, int channel);
