// The simulated interface: what the hardware holds (the data latch, the converters and what
// their inputs follow), the simulated clock, and the record of the port device's calls (the
// access count, the event trace, the VCD trace of the lines). A process has one of its own, or maps one from a file
// that other processes map too (shared.h); its lock is then shared by all of them.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "clock.h"
#include "device.h"
#include "tixorsim.h"
#include "vcd.h"

constexpr size_t tracecapacity = 65536;

struct Interface {
  uint32_t magic;  // a shared file's mark of its layout, set once the file is set up
  uint32_t size;   // sizeof(Interface) of the build that set the file up
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  Port port;
  SimClock clock;
  VcdTrace vcd;
  unsigned accesses;  // opens of the device attempted since the reset, by every process
  size_t eventcount;
  tixorsim_event events[tracecapacity];
};

// Copies the state of one interface into another: everything but the lock and the marks.
void copyinterface(Interface &to, const Interface &from);
