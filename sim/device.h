// The parallel port as the port device shows it: offset n is I/O port n.
#pragma once

#include <cstdint>

#include "converters.h"
#include "settings.h"

struct Port {
  uint8_t data;  // the data latch at 888; reads give it back
  ConverterBus converters;
  Signal inputs[2];      // what the converter inputs follow
  uint32_t conversions;  // frames started since the reset; numbers the draws of noise
};

constexpr uint16_t dataaddress = 888;
constexpr uint16_t statusaddress = 889;

void resetport(Port &port, uint8_t data, const Signal inputs[2]);

// The count a converter makes of `signal` at `seconds` of simulated time, in the frame
// numbered `conversion`: the volts scaled by 1024 / 5, rounded, and held to 0-1023.
uint16_t signalcount(const Signal &signal, double seconds, uint32_t conversion);

// Whether the signal changes with time or from one conversion to the next.
bool signalvaries(const Signal &signal);

// One byte read at an I/O address: the data latch, the status register, or 0xFF (nothing
// answers there).
uint8_t readportbyte(const Port &port, uint32_t address);

// One byte written at an I/O address: only the data latch takes it. `now` gives the simulated
// time in seconds; it is asked only when the write may start a conversion of a varying signal.
void writeportbyte(Port &port, uint32_t address, uint8_t value, double (*now)());
