/*
 * Follows the data lines through a small state machine that shifts two counts out together. Each
 * change of the lines is compared with the previous one, kept in the bus, to find clock edges and
 * the start of a frame. The outputs are then worked out from the held counts and the bit position
 * alone.
 */
#include "converters.h"

#include "interface/lines.h"

namespace {

using lxtixor::lines::converter_power;
using lxtixor::lines::converter_select;  // active low
using lxtixor::lines::converter_clock;
using lxtixor::lines::converter_bits;

bool powered(uint8_t lines) { return (lines & converter_power) == converter_power; }

void startframe(ConverterBus &bus, const uint16_t inputs[2]) {
  constexpr uint16_t mask = (1u << converter_bits) - 1;
  bus.held[0] = inputs[0] & mask;
  bus.held[1] = inputs[1] & mask;
  bus.bit = converter_bits - 1;
  bus.armed = false;
  bus.phase = ConverterBus::Phase::frame;
}

}  // namespace

void resetconverters(ConverterBus &bus, uint8_t lines) {
  bus = ConverterBus{};
  bus.lines = lines;
  bus.phase = powered(lines) ? ConverterBus::Phase::idle : ConverterBus::Phase::off;
  bus.bit = -1;
}

void driveconverters(ConverterBus &bus, uint8_t lines, const uint16_t inputs[2]) {
  const uint8_t before = bus.lines;
  bus.lines = lines;
  const bool clockhigh = lines & converter_clock;
  const bool clockwashigh = before & converter_clock;
  if (!powered(lines)) {
    bus.phase = ConverterBus::Phase::off;
  } else if (lines & converter_select) {
    bus.phase = ConverterBus::Phase::idle;
  } else if (bus.phase == ConverterBus::Phase::frame) {
    if (clockhigh && !clockwashigh) {
      bus.armed = true;
    } else if (!clockhigh && clockwashigh && bus.armed) {
      // From 9, ten full clock pulses bring it to -1, where it stays and the outputs are low.
      if (bus.bit >= 0) --bus.bit;
      bus.armed = false;
    }
  } else {
    // Powered and selected, not in a frame: a frame starts on reaching clock low from any
    // other state of the lines.
    const bool changed = bus.phase == ConverterBus::Phase::off || clockwashigh || (before & converter_select);
    // Leaving off even while the clock is high matters: off counts as a change in the test above,
    // idle does not.
    bus.phase = ConverterBus::Phase::idle;
    if (!clockhigh && changed) startframe(bus, inputs);
  }
}

bool converteroutput(const ConverterBus &bus, int channel) {
  if (bus.phase != ConverterBus::Phase::frame || bus.bit < 0) return false;
  return (bus.held[channel] >> bus.bit) & 1;
}
