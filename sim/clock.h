// The simulated clock that the converters' signals follow, in seconds: running on
// CLOCK_MONOTONIC from an origin (one clock for the whole machine, so processes sharing an
// interface keep one time), or stopped where a test set it.
#pragma once

#include <time.h>

struct SimClock {
  timespec origin;  // where the simulated time is 0
  bool stopped;     // a test set the time: it stays at stoppedat
  double stoppedat;
};

// Running from 0 now.
void startclock(SimClock &clock);

double clockreading(const SimClock &clock);
