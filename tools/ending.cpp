// How a run of tixor ends. A command returns normally, or the library ends the process from
// inside a call through exit() when the port device fails; then only exit handlers run, and
// they must still give the terminal back, finish the files, and give the run a status of the
// tool's own, which the library's exit statuses (1, or an error number) would not be.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tixor.h"

namespace tixor {

namespace {

// Never destroyed: the exit handler that reads it may run after the destructors of statics.
std::vector<AtExit *> &pending() {
  static auto *all = new std::vector<AtExit *>;
  return *all;
}

// The command that runs with the library loaded, until it returns.
const char *running = nullptr;

// The exit handler: the work still pending, the latest first; then, when the library ended
// the process during a command, the tool's word after the library's report, and its status.
void finishrun() {
  std::vector<AtExit *> &all = pending();
  while (!all.empty()) {
    AtExit *last = all.back();
    all.pop_back();
    last->run();
  }
  if (running != nullptr) {
    std::fflush(stdout);
    note(std::string("the interface failed during ") + running + " (the library's report is above)");
    std::fflush(stderr);
    _exit(exitinterface);
  }
}

void registerhandler() {
  static const bool registered = std::atexit(finishrun) == 0;
  (void)registered;
}

}  // namespace

AtExit::AtExit(std::function<void()> work) : work_(std::move(work)) {
  registerhandler();
  pending().push_back(this);
}

AtExit::~AtExit() {
  std::vector<AtExit *> &all = pending();
  for (auto entry = all.begin(); entry != all.end(); ++entry) {
    if (*entry == this) {
      all.erase(entry);
      break;
    }
  }
}

void AtExit::run() {
  if (done_) return;
  done_ = true;
  work_();
}

void commandstarted(const char *command) {
  registerhandler();
  running = command;
}

void commandreturned() { running = nullptr; }

}  // namespace tixor
