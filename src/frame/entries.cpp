// The loader's initialisation and finalisation entries.
#include <csetjmp>

#include "frame/failure.h"
#include "interface/state.h"

namespace {

// False when the library is mapped, true once the start-up has failed; never reset while the
// library stays loaded.
bool startupfailed;

// Runs once per load, before dlopen returns. A failed start-up is reported and leaves the
// library loaded in the failed state; the load itself always succeeds.
__attribute__((constructor)) void loadentry() {
  static jmp_buf handler;
  static EInOutError caught;
  setupframe(handler, caught);
  if (setjmp(handler) == 0) {
    startup();
    startupdone();
    return;
  }
  char buffer[32];
  reportexception(EInOutError::classname, iomessage(caught.code, buffer), caught.address);
  startupfailed = true;
  shutdownframe();
}

// Runs once per load, at the last dlclose or during exit. It never touches the port: the
// lines and relays stay as the last call left them.
__attribute__((destructor)) void unloadentry() {
  if (startupfailed) return;
  shutdownframe();
}

}  // namespace
