// The simulator's settings as a host gives them in the environment (TIXOR_SIM_...).
#pragma once

#include <cstdint>

#include "tixorsim.h"

struct Fault {
  unsigned access;  // the access that fails, counted from 1 since the reset; 0: none
  int step;         // enum tixorsim_step
  int error;
};

// What a converter input follows: a fixed count, or a waveform in volts against the
// simulated time (enum tixorsim_waveform; the fields mean what tixorsim_signal says).
struct Signal {
  int waveform;
  uint16_t count;
  double first;
  double second;
  double period;
  uint32_t seed;
};

// A fixed count, as a signal.
inline Signal countsignal(unsigned count) { return Signal{TIXORSIM_COUNT, static_cast<uint16_t>(count), 0, 0, 0, 0}; }

struct Settings {
  uint8_t dataregister;
  Signal inputs[2];
  bool inputnamed[2];  // TIXOR_SIM_CH0 / TIXOR_SIM_CH1 given: a process joining a shared interface sets those
  bool absent;
  Fault fault;
  int tracefd;             // where the TIXOR_SIM_TRACE lines go, or -1
  const char *sharedpath;  // TIXOR_SIM_SHARED, or nullptr; read at the first use only
  const char *vcdpath;     // TIXOR_SIM_VCD, or nullptr; likewise
  bool vcdbuses;           // TIXOR_SIM_VCD_BUSES
  bool clockset;           // TIXOR_SIM_TIME given: the clock is set at clocktime seconds
  double clocktime;
};

// Reads the environment. A malformed value ends the process with a message naming the
// variable and the accepted form (exit status 78).
Settings settingsfromenvironment();
