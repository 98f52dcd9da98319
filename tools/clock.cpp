// Signals and the clock: the stop request that Ctrl-C and its kin set instead of ending the
// process inside a library call, and the pace of watch and record, sleeps on CLOCK_MONOTONIC
// up to absolute times that a stop request cuts short.
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "tixor.h"

namespace tixor {

namespace {

volatile sig_atomic_t stopsignal = 0;
bool stoppolled = false;  // the command polls the stop request itself (watch, record)

void onstop(int signal) { stopsignal = signal; }

void catchsignals(std::initializer_list<int> signals) {
  struct sigaction action {};
  action.sa_handler = onstop;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls start again (a write, the library's port access); the sleeps of
  // sleepuntil end at once all the same, as clock_nanosleep is never restarted.
  action.sa_flags = SA_RESTART;
  for (int signal : signals) {
    // A signal ignored from the start stays ignored: nohup tixor record ... outlives the
    // terminal, and a background job of a script keeps ignoring Ctrl-C.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

void deferstop() { catchsignals({SIGINT, SIGTERM, SIGHUP}); }

void installstop() {
  catchsignals({SIGINT, SIGTERM, SIGHUP, SIGPIPE});
  stoppolled = true;
}

void raisedeferredstop() {
  const int signal = stopsignal;
  if (signal == 0 || stoppolled) return;
  std::fflush(nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

bool stoprequested() { return stopsignal != 0; }

int stopsignalnumber() { return stopsignal; }

bool sleepuntil(const timespec &until) {
  while (!stoprequested()) {
    const int result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    if (result == 0) return true;
    if (result != EINTR) return false;
  }
  return false;
}

double elapsed(const timespec &since) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - since.tv_sec) + static_cast<double>(now.tv_nsec - since.tv_nsec) * 1e-9;
}

timespec later(const timespec &from, double seconds) {
  const double nanoseconds = static_cast<double>(from.tv_nsec) + seconds * 1e9;
  const double whole = std::floor(nanoseconds / 1e9);
  timespec out;
  out.tv_sec = from.tv_sec + static_cast<time_t>(whole);
  out.tv_nsec = static_cast<long>(nanoseconds - whole * 1e9);
  if (out.tv_nsec >= 1000000000L) {
    out.tv_nsec -= 1000000000L;
    ++out.tv_sec;
  }
  return out;
}

}  // namespace tixor
