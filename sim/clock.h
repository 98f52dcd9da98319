// The simulated clock that the converters' signals and the VCD trace follow. It runs on
// CLOCK_MONOTONIC from an origin (one clock for the whole machine, so processes sharing an
// interface keep one time), or is set: by a test (tixorsim_settime) or TIXOR_SIM_TIME. A set
// clock moves by clockstep for each byte read or written at the port and by nothing else, so
// that a run gives the same counts and the same trace each time.
#pragma once

#include <time.h>

#include <cstdint>

constexpr int64_t clockstep = 1000;  // nanoseconds: 1 µs per byte transferred

struct SimClock {
  timespec origin;  // where the simulated time is 0, while the clock runs
  bool set;
  int64_t setat;  // nanoseconds, while the clock is set
};

// Running from 0 now.
void startclock(SimClock &clock);

// Set at `seconds` (0 or more).
void setclock(SimClock &clock, double seconds);

// One byte transferred: a set clock moves on.
void stepclock(SimClock &clock);

double clockseconds(const SimClock &clock);
int64_t clockmicroseconds(const SimClock &clock);
