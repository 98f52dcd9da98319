#include "device.h"

#include <cmath>

#include "interface/lines.h"
#include "tixorsim.h"

namespace {

// Status bits 0-5 as a port with this interface shows them: bits 0-2 unused (read 1),
// ERROR (bit 3, active low) not asserted, SELECT (bit 4) high, PAPER OUT (bit 5) low.
constexpr uint8_t idlestatus = 0x1F;

uint8_t statusregister(const Port &port) {
  uint8_t status = idlestatus;
  using namespace lxtixor::lines;
  if (converteroutput(port.converters, 0)) status |= channel0_data;
  if (!converteroutput(port.converters, 1)) status |= channel1_data;  // BUSY shows inverted
  return status;
}

// The fraction of its period that `seconds` has reached, in [0, 1).
double phase(double seconds, double period) {
  const double turns = seconds / period;
  return turns - std::floor(turns);
}

// A uniform draw in [-1, 1] that depends on the seed and the conversion only, so that a run
// with the same seed sees the same noise (the mixing steps of splitmix64).
double noisedraw(uint32_t seed, uint32_t conversion) {
  uint64_t z = (static_cast<uint64_t>(seed) << 32 | conversion) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

double signalvolts(const Signal &signal, double seconds, uint32_t conversion) {
  switch (signal.waveform) {
    case TIXORSIM_RAMP:
      return signal.first + (signal.second - signal.first) * phase(seconds, signal.period);
    case TIXORSIM_SINE:
      return signal.second + signal.first * std::sin(2 * M_PI * phase(seconds, signal.period));
    case TIXORSIM_SQUARE:
      return phase(seconds, signal.period) < 0.5 ? signal.first : signal.second;
    case TIXORSIM_NOISE:
      return signal.first + signal.second * noisedraw(signal.seed, conversion);
    default:
      return signal.first;
  }
}

}  // namespace

uint16_t signalcount(const Signal &signal, double seconds, uint32_t conversion) {
  if (signal.waveform == TIXORSIM_COUNT) return signal.count;
  const double scaled = signalvolts(signal, seconds, conversion) * 1024.0 / 5.0;
  if (!(scaled > 0)) return 0;
  if (scaled >= 1023) return 1023;
  return static_cast<uint16_t>(std::lround(scaled));
}

bool signalvaries(const Signal &signal) {
  return signal.waveform != TIXORSIM_COUNT && signal.waveform != TIXORSIM_VOLTS;
}

void resetport(Port &port, uint8_t data, const Signal inputs[2]) {
  port.data = data;
  port.inputs[0] = inputs[0];
  port.inputs[1] = inputs[1];
  port.conversions = 0;
  resetconverters(port.converters, data);
}

uint8_t readportbyte(const Port &port, uint32_t address) {
  if (address == dataaddress) return port.data;
  if (address == statusaddress) return statusregister(port);
  return 0xFF;
}

void writeportbyte(Port &port, uint32_t address, uint8_t value, double (*now)()) {
  if (address != dataaddress) return;
  port.data = value;
  // Only a write outside a frame can start one, and only then do the inputs matter: the
  // converters take both counts at the start of the frame and hold them through it.
  uint16_t counts[2] = {0, 0};
  const bool inframe = port.converters.phase == ConverterBus::Phase::frame;
  if (!inframe) {
    const double seconds = signalvaries(port.inputs[0]) || signalvaries(port.inputs[1]) ? now() : 0.0;
    counts[0] = signalcount(port.inputs[0], seconds, port.conversions);
    counts[1] = signalcount(port.inputs[1], seconds, port.conversions);
  }
  driveconverters(port.converters, value, counts);
  if (!inframe && port.converters.phase == ConverterBus::Phase::frame) ++port.conversions;
}
