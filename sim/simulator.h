// The simulator's one process-wide record. The interface behind the port device is the
// process's own, or one shared with other processes (TIXOR_SIM_SHARED, tixorsim_share); the
// rest belongs to the process: its settings (a missing device, a pending fault, the text
// trace) and its port descriptors.
#pragma once

#include <pthread.h>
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
  unsigned ownaccesses;   // accesses this process began since the reset: faults count these
  Interface *shared;      // the mapping of a shared interface, or nullptr
  long long positions[maxportfds];
  unsigned slotaccess[maxportfds];  // each open descriptor's access, as the interface counts
  unsigned slotown[maxportfds];     // and as this process counts
  Interface own;

  Interface &interface() { return shared != nullptr ? *shared : own; }
};

extern Simulator sim;

// Holds the interface's lock, after applying the environment's settings at the first use
// (unless a test set them first).
class Locked {
 public:
  Locked();
  ~Locked();
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;
  Interface &interface;
};

// Applies the environment's settings at the first use, unless a test set them first.
void ensureconfigured();

// Makes the process use the shared interface in `path` (nullptr: an interface of its own, a
// copy of the shared one); called with setuplock held. -1 with errno on failure.
int share(const char *path, bool &created);

// Appends an event of this process to the trace (lock held); past the capacity only the count
// grows.
void record(Interface &interface, tixorsim_event event);
