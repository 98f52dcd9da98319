// Work that must be done however a run of tixor ends. A command returns normally, or the
// library ends the process from inside a call through exit() when the port device fails; then
// only exit handlers run, and they must still give the terminal back and finish the files.
#include <cstdlib>
#include <vector>

#include "tixor.h"

namespace tixor {

namespace {

// Never destroyed: the exit handler that reads it runs after the destructors of statics
// made later than its registration.
std::vector<AtExit *> &pending() {
  static auto *all = new std::vector<AtExit *>;
  return *all;
}

// The exit handler: the work still pending, the latest first.
void runpending() {
  std::vector<AtExit *> &all = pending();
  while (!all.empty()) {
    AtExit *last = all.back();
    all.pop_back();
    last->run();
  }
}

}  // namespace

AtExit::AtExit(std::function<void()> work) : work_(std::move(work)) {
  static const bool registered = std::atexit(runpending) == 0;
  (void)registered;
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

}  // namespace tixor
