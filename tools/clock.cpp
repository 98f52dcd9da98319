// The pace of watch and record: sleeps on CLOCK_MONOTONIC up to absolute times, cut short by
// the stop request that Ctrl-C, SIGTERM, SIGHUP and SIGPIPE set.
#include <signal.h>

#include <cerrno>
#include <cmath>

#include "tixor.h"

namespace tixor {

namespace {

volatile sig_atomic_t stopsignal = 0;

void onstop(int signal) { stopsignal = signal; }

}  // namespace

void installstop() {
  struct sigaction action {};
  action.sa_handler = onstop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a sleep ends at once
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    // A signal ignored from the start stays ignored: nohup tixor record ... outlives the
    // terminal, and a background job of a script keeps ignoring Ctrl-C.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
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
