/*
 * Keeps simulated time in whole nanoseconds, either measured from an origin or held in setat, and
 * converts it for callers.
 */
#include "clock.h"

#include <cmath>

namespace {

int64_t nanoseconds(const SimClock &clock) {
  if (clock.set) return clock.setat;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond difference may be negative and corrects the seconds: from 1.9 s to 2.1 s gives
  // 1000000000 - 800000000.
  return (static_cast<int64_t>(now.tv_sec) - clock.origin.tv_sec) * 1000000000 + (now.tv_nsec - clock.origin.tv_nsec);
}

}  // namespace

void startclock(SimClock &clock) {
  clock_gettime(CLOCK_MONOTONIC, &clock.origin);
  clock.set = false;
}

void setclock(SimClock &clock, double seconds) {
  clock.set = true;
  clock.setat = std::llround(seconds * 1e9);
}

void stepclock(SimClock &clock) {
  if (clock.set) clock.setat += clockstep;
}

double clockseconds(const SimClock &clock) { return static_cast<double>(nanoseconds(clock)) / 1e9; }

int64_t clockmicroseconds(const SimClock &clock) { return nanoseconds(clock) / 1000; }
