#include "clock.h"

void startclock(SimClock &clock) {
  clock_gettime(CLOCK_MONOTONIC, &clock.origin);
  clock.stopped = false;
}

double clockreading(const SimClock &clock) {
  if (clock.stopped) return clock.stoppedat;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - clock.origin.tv_sec) +
         static_cast<double>(now.tv_nsec - clock.origin.tv_nsec) * 1e-9;
}
