// The test API of tixorsim.h: tests set the interface up, change its inputs and clock,
// inject faults and read the trace.
#include "export.h"
#include "portcalls.h"
#include "simulator.h"

extern "C" {

// The setup lock is let go before Locked is taken, so the settings are complete by the time the
// port is rebuilt from them.
TIXORSIM_API void tixorsim_reset(const tixorsim_settings *settings) {
  // Before the first use, this takes the place of the environment's settings altogether.
  const SignalsHeld held;
  pthread_mutex_lock(&sim.setuplock);
  // The trace descriptor outlives a reset. It must be read before Settings{} wipes it; -1, when
  // nothing was configured yet, means no trace.
  const int tracefd = sim.configured ? sim.settings.tracefd : -1;
  sim.settings = Settings{};
  sim.settings.dataregister = static_cast<uint8_t>(settings->dataregister);
  for (int channel = 0; channel < 2; ++channel) {
    sim.settings.inputs[channel] = countsignal(settings->counts[channel]);
  }
  sim.settings.absent = settings->absent != 0;
  sim.settings.tracefd = tracefd;
  sim.ownaccesses = 0;
  sim.configured = true;
  pthread_mutex_unlock(&sim.setuplock);
  const Locked locked;
  Interface &interface = locked.interface;
  resetport(interface.port, sim.settings.dataregister, sim.settings.inputs);
  startclock(interface.clock);
  interface.accesses = 0;
  interface.eventcount = 0;
  // The lines may just have changed without a write, so the VCD trace is told here, as
  // transferport does after each byte written.
  vcdchanges(interface, sim.vcdwriter);
}

TIXORSIM_API int tixorsim_share(const char *path) {
  ensureconfigured();  // the environment's settings come first
  const SignalsHeld held;
  pthread_mutex_lock(&sim.setuplock);
  bool created = false;
  const int result = share(path, created);
  pthread_mutex_unlock(&sim.setuplock);
  return result;
}

// A frame in progress keeps the counts it holds; the new count shows from the next frame on. Other
// channels are ignored.
TIXORSIM_API void tixorsim_setcount(int channel, unsigned count) {
  const Locked locked;
  if (channel == 0 || channel == 1) locked.interface.port.inputs[channel] = countsignal(count);
}

// For TIXORSIM_COUNT the count is not limited to 1023: the converters keep its low 10 bits, so
// 1029 reads as 5.
TIXORSIM_API void tixorsim_setsignal(int channel, const tixorsim_signal *signal) {
  const Locked locked;
  if (channel != 0 && channel != 1) return;
  locked.interface.port.inputs[channel] = Signal{signal->waveform, static_cast<uint16_t>(signal->count), signal->first,
                                    signal->second, signal->period, signal->seed};
}

// From here on only transferred bytes move the clock, until a reset starts it running again: set
// at 2 s, it stands at 2.000003 s after three bytes.
TIXORSIM_API void tixorsim_settime(double seconds) {
  const Locked locked;
  setclock(locked.interface.clock, seconds);
}

TIXORSIM_API int tixorsim_setvcd(const char *path, int buses) {
  const Locked locked;
  if (path == nullptr) {
    endvcd(locked.interface, sim.vcdwriter);
    return 0;
  }
  return startvcd(locked.interface, sim.vcdwriter, path, buses != 0);
}

// Only openport looks at this, so descriptors already open go on working.
TIXORSIM_API void tixorsim_setabsent(int absent) {
  const Locked locked;
  sim.settings.absent = absent != 0;
}

// Counts from this process's opens so far, failed ones included: after 4 opens, nth = 1 picks the
// fifth, and nth = 0 the fourth, whose descriptor may still be in use. One fault is held at a
// time, and a new call replaces it.
TIXORSIM_API void tixorsim_failaccess(unsigned nth, int step, int error) {
  const Locked locked;
  sim.settings.fault = Fault{sim.ownaccesses + nth, step, error};
}

TIXORSIM_API unsigned tixorsim_accesses(void) {
  const Locked locked;
  return locked.interface.accesses;
}

TIXORSIM_API int tixorsim_openports(void) { return openportcount(); }

TIXORSIM_API int tixorsim_dataregister(void) {
  const Locked locked;
  return locked.interface.port.data;
}

// Returns how many events are held, which may be more than max, so a call with max = 0 gives the
// size to allocate.
TIXORSIM_API size_t tixorsim_events(tixorsim_event *out, size_t max) {
  const Locked locked;
  const Interface &interface = locked.interface;
  const size_t kept = interface.eventcount < tracecapacity ? interface.eventcount : tracecapacity;
  for (size_t i = 0; i < kept && i < max; ++i) out[i] = interface.events[i];
  return kept;
}

// The access count is left alone, so later events carry on its numbering.
TIXORSIM_API void tixorsim_cleartrace(void) {
  const Locked locked;
  locked.interface.eventcount = 0;
}

}  // extern "C"
