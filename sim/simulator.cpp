#include "simulator.h"

Simulator sim;

Locked::Locked() {
  pthread_mutex_lock(&sim.lock);
  if (!sim.configured) {
    sim.settings = settingsfromenvironment();
    resetport(sim.port, sim.settings.dataregister, sim.settings.inputs);
    startclock();
    sim.configured = true;
  }
}

Locked::~Locked() { pthread_mutex_unlock(&sim.lock); }

void startclock() {
  clock_gettime(CLOCK_MONOTONIC, &sim.clockorigin);
  sim.clockstopped = false;
}

double simulatedtime() {
  if (sim.clockstopped) return sim.stoppedtime;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - sim.clockorigin.tv_sec) +
         static_cast<double>(now.tv_nsec - sim.clockorigin.tv_nsec) * 1e-9;
}

void record(const tixorsim_event &event) {
  if (sim.eventcount < tracecapacity) sim.events[sim.eventcount] = event;
  ++sim.eventcount;
}
