// The test API of tixorsim.h: tests set the interface up, change its inputs and clock,
// inject faults and read the trace.
#include "export.h"
#include "portcalls.h"
#include "simulator.h"

extern "C" {

TIXORSIM_API void tixorsim_reset(const tixorsim_settings *settings) {
  pthread_mutex_lock(&sim.lock);
  const int tracefd = sim.configured ? sim.settings.tracefd : -1;
  sim.settings = Settings{};
  sim.settings.dataregister = static_cast<uint8_t>(settings->dataregister);
  for (int channel = 0; channel < 2; ++channel) {
    sim.settings.inputs[channel] = countsignal(settings->counts[channel]);
  }
  sim.settings.absent = settings->absent != 0;
  sim.settings.tracefd = tracefd;
  resetport(sim.port, sim.settings.dataregister, sim.settings.inputs);
  startclock();
  sim.accesses = 0;
  sim.eventcount = 0;
  sim.configured = true;
  pthread_mutex_unlock(&sim.lock);
}

TIXORSIM_API void tixorsim_setcount(int channel, unsigned count) {
  const Locked locked;
  if (channel == 0 || channel == 1) sim.port.inputs[channel] = countsignal(count);
}

TIXORSIM_API void tixorsim_setsignal(int channel, const tixorsim_signal *signal) {
  const Locked locked;
  if (channel != 0 && channel != 1) return;
  sim.port.inputs[channel] = Signal{signal->waveform, static_cast<uint16_t>(signal->count), signal->first,
                                    signal->second, signal->period, signal->seed};
}

TIXORSIM_API void tixorsim_settime(double seconds) {
  const Locked locked;
  sim.clockstopped = true;
  sim.stoppedtime = seconds;
}

TIXORSIM_API void tixorsim_setabsent(int absent) {
  const Locked locked;
  sim.settings.absent = absent != 0;
}

TIXORSIM_API void tixorsim_failaccess(unsigned nth, int step, int error) {
  const Locked locked;
  sim.settings.fault = Fault{sim.accesses + nth, step, error};
}

TIXORSIM_API unsigned tixorsim_accesses(void) {
  const Locked locked;
  return sim.accesses;
}

TIXORSIM_API int tixorsim_openports(void) { return openportcount(); }

TIXORSIM_API int tixorsim_dataregister(void) {
  const Locked locked;
  return sim.port.data;
}

TIXORSIM_API size_t tixorsim_events(tixorsim_event *out, size_t max) {
  const Locked locked;
  const size_t kept = sim.eventcount < tracecapacity ? sim.eventcount : tracecapacity;
  for (size_t i = 0; i < kept && i < max; ++i) out[i] = sim.events[i];
  return kept;
}

TIXORSIM_API void tixorsim_cleartrace(void) {
  const Locked locked;
  sim.eventcount = 0;
}

}  // extern "C"
