// The top of the library: the loader's initialisation and finalisation entries. They run the
// start-up of the interface under the failure path's guard and report its failure.
#include "failure/failure.h"
#include "interface/state.h"

namespace lxtixor {
namespace {

// Runs once per load, before dlopen returns. A failed start-up is reported and leaves the
// library loaded in the failed state; the load itself always succeeds.
__attribute__((constructor)) void load_entry() {
  EInOutError caught{};
  if (!run_guarded(start_up, caught)) report_exception(caught);
}

// Runs once per load, at the last dlclose or during exit. It never touches the port: the
// lines and relays stay as the last call left them.
__attribute__((destructor)) void unload_entry() { shut_down(); }

}  // namespace
}  // namespace lxtixor
