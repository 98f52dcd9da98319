#include "simulator.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shared.h"

// Constant-initialised, never by code at load: a host linked with the library runs the
// library's start-up on the device before this object's initialisers would run.
constinit Simulator sim{};

namespace {

constexpr int configurationerror = 78;

void lock(Interface &interface) {
  // A holder that died (a process killed inside a call on the device) leaves its changes whole
  // but for a kill between the latch and the converters of one write, which the next write
  // sets again: the interface is usable as it is.
  if (pthread_mutex_lock(&interface.lock) == EOWNERDEAD) pthread_mutex_consistent(&interface.lock);
}

void configure() {
  sim.settings = settingsfromenvironment();
  resetport(sim.own.port, sim.settings.dataregister, sim.settings.inputs);
  startclock(sim.own.clock);
  if (sim.settings.clockset) setclock(sim.own.clock, sim.settings.clocktime);
  bool created = true;
  if (const char *path = sim.settings.sharedpath; path != nullptr && share(path, created) != 0) {
    dprintf(2, "tixorsim: TIXOR_SIM_SHARED=\"%s\": %s\n", path,
            errno == EINVAL ? "the file holds something else than a simulated interface of this build"
                            : strerror(errno));
    _exit(configurationerror);
  }
  Interface &interface = sim.interface();
  lock(interface);
  // A process that joins an interface finds its latch, converters and clock as the others left
  // them; the inputs it names are turned to what it says, and it adds to the interface's trace
  // when it names that file.
  for (int channel = 0; channel < 2 && !created; ++channel) {
    if (sim.settings.inputnamed[channel]) interface.port.inputs[channel] = sim.settings.inputs[channel];
  }
  const char *vcd = sim.settings.vcdpath;
  if (vcd != nullptr && (created || !isvcdfile(interface, vcd)) &&
      startvcd(interface, sim.vcdwriter, vcd, sim.settings.vcdbuses) != 0) {
    dprintf(2, "tixorsim: TIXOR_SIM_VCD=\"%s\": cannot write it: %s\n", vcd, strerror(errno));
    _exit(configurationerror);
  }
  pthread_mutex_unlock(&interface.lock);
}

// The pid that events carry is looked up once, and again in a forked child.
void forgetpid() { sim.pid = 0; }

__attribute__((constructor)) void watchforks() { pthread_atfork(nullptr, nullptr, forgetpid); }

// A process that wrote to the VCD trace ends it with the time: its last changes then show
// until the end.
__attribute__((destructor)) void marktraceatexit() {
  if (!sim.configured.load(std::memory_order_acquire) || sim.vcdwriter.fd == -1) return;
  const Locked locked;
  markvcd(locked.interface, sim.vcdwriter);
}

}  // namespace

void ensureconfigured() {
  if (sim.configured.load(std::memory_order_acquire)) return;
  const SignalsHeld held;
  pthread_mutex_lock(&sim.setuplock);
  if (!sim.configured.load(std::memory_order_relaxed)) {
    configure();
    sim.configured.store(true, std::memory_order_release);
  }
  pthread_mutex_unlock(&sim.setuplock);
}

SignalsHeld::SignalsHeld() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

Locked::Locked() : interface((ensureconfigured(), sim.interface())) { lock(interface); }

Locked::~Locked() { pthread_mutex_unlock(&interface.lock); }

int share(const char *path, bool &created) {
  if (path == nullptr && sim.shared == nullptr) return 0;
  Interface &current = sim.interface();
  Interface *mapped = nullptr;
  lock(current);
  if (path == nullptr) {
    copyinterface(sim.own, current);
  } else {
    mapped = mapshared(path, current, created);
  }
  const int error = errno;
  pthread_mutex_unlock(&current.lock);
  if (path != nullptr && mapped == nullptr) {
    errno = error;
    return -1;
  }
  if (sim.shared != nullptr) unmapshared(sim.shared);
  sim.shared = mapped;
  return 0;
}

void record(Interface &interface, tixorsim_event event) {
  if (sim.pid == 0) sim.pid = getpid();
  event.pid = sim.pid;
  const size_t index = __atomic_fetch_add(&interface.eventcount, 1, __ATOMIC_RELAXED);
  if (index < tracecapacity) interface.events[index] = event;
}
