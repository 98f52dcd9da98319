// The simulator's one process-wide record. The interface behind the port device is the
// process's own, or one shared with other processes (TIXOR_SIM_SHARED, tixorsim_share); the
// rest belongs to the process: its settings (a missing device, a pending fault, the text
// trace) and its port descriptors.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>

#include "interface.h"
#include "settings.h"

constexpr int maxportfds = 64;  // port descriptors open at once in a process

struct Simulator {
  pthread_mutex_t setuplock = PTHREAD_MUTEX_INITIALIZER;  // the first use, and tixorsim_share
  std::atomic<bool> configured;
  Settings settings;
  pid_t pid;              // this process, for the events it records; 0 until the first
  std::atomic<unsigned> ownaccesses;  // accesses this process began since the reset: faults count these
  Interface *shared;      // the mapping of a shared interface, or nullptr
  VcdWriter vcdwriter;    // this process's descriptor of the interface's VCD trace
  long long positions[maxportfds];
  unsigned slotaccess[maxportfds];  // each open descriptor's access, as the interface counts
  unsigned slotown[maxportfds];     // and as this process counts
  Interface own;

  Interface &interface() { return shared != nullptr ? *shared : own; }
};

extern Simulator sim;

// Keeps the signals that can be blocked away from this thread while it lives. Each call on
// the device runs so, as a system call on the kernel's device does: a handler that calls the
// library (a host may) runs before or after a call, never in its midst, where it would wait
// for a lock that its own thread holds.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

 private:
  sigset_t saved_;
};

// Holds the interface's lock with the signals held, after applying the environment's settings
// at the first use (unless a test set them first).
class Locked {
 public:
  Locked();
  ~Locked();
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  SignalsHeld held_;

 public:
  Interface &interface;
};

// Applies the environment's settings at the first use, unless a test set them first.
void ensureconfigured();

// Makes the process use the shared interface in `path` (nullptr: an interface of its own, a
// copy of the shared one); called with setuplock held. -1 with errno on failure.
int share(const char *path, bool &created);

// Appends an event of this process to the trace, in one atomic step; past the capacity only
// the count grows.
void record(Interface &interface, tixorsim_event event);
