// The parallel port as the port device shows it: offset n is I/O port n.
#pragma once

#include <cstdint>

#include "converters.h"

struct Port {
  uint8_t data;        // the data latch at 888; reads give it back
  ConverterBus converters;
  uint16_t inputs[2];  // the converter inputs, as counts
};

constexpr uint16_t dataaddress = 888;
constexpr uint16_t statusaddress = 889;

void resetport(Port &port, uint8_t data, const uint16_t inputs[2]);

// One byte read at an I/O address: the data latch, the status register, or 0xFF (nothing
// answers there).
uint8_t readportbyte(const Port &port, uint32_t address);

// One byte written at an I/O address: only the data latch takes it.
void writeportbyte(Port &port, uint32_t address, uint8_t value);
