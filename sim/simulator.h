// The simulator's one process-wide record: its settings, the simulated interface behind the
// port device, the simulated clock and the event trace, under one lock.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstddef>

#include "device.h"
#include "settings.h"
#include "tixorsim.h"

constexpr int maxportfds = 64;  // port descriptors open at once in a process
constexpr size_t tracecapacity = 65536;

struct Simulator {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  bool configured;
  Settings settings;
  Port port;
  timespec clockorigin;  // where the simulated time is 0
  bool clockstopped;     // a test set the time: it stays at stoppedtime
  double stoppedtime;
  unsigned accesses;
  long long positions[maxportfds];
  unsigned slotaccess[maxportfds];  // which access each open descriptor belongs to
  size_t eventcount;
  tixorsim_event events[tracecapacity];
};

extern Simulator sim;

// Holds the lock, and applies the environment's settings the first time, unless a test set
// them first.
class Locked {
 public:
  Locked();
  ~Locked();
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
};

// The simulated clock: running from now on, and its reading in seconds (lock held).
void startclock();
double simulatedtime();

// Appends an event to the trace (lock held); past the capacity only the count grows.
void record(const tixorsim_event &event);
