// The failure path: where a raised input/output error goes, by the phase of the library.
#include "failure/failure.h"

#include <csetjmp>
#include <cstdlib>

namespace lxtixor {
namespace {

enum class Phase : uint8_t {
  down,      // mapped and not yet started, failed start-up, or unloaded
  starting,  // the start-up runs under run_guarded
  up,        // the start-up succeeded
};

struct Frame {
  Phase phase;
  EInOutError *caught;  // while starting: where the start-up's error goes
  jmp_buf handler;      // while starting: back into run_guarded
};

Frame frame;

}  // namespace

bool run_guarded(void (*body)(), EInOutError &caught) {
  frame.phase = Phase::starting;
  frame.caught = &caught;
  if (setjmp(frame.handler) != 0) {
    frame.phase = Phase::down;
    frame.caught = nullptr;
    return false;
  }
  body();
  frame.phase = Phase::up;
  frame.caught = nullptr;
  return true;
}

void shut_down() { frame.phase = Phase::down; }

// Realigns the stack to 16 bytes on entry (the host may have called with 4): what runs from
// here on, the report and the host's exit handlers, gets the alignment the i386 ABI promises.
__attribute__((force_align_arg_pointer)) void raise_io_error(const EInOutError &error) {
  switch (frame.phase) {
    case Phase::starting:
      *frame.caught = error;
      longjmp(frame.handler, 1);
    case Phase::up:
      report_exception(error);
      exit(1);
    case Phase::down:
      break;
  }
  report_runtime_error(error.code, error.address);
  // The error number modulo 256, as the line says; where that is 0 (256, 512, ...) the
  // status is 255 instead, so that a failure never exits with the status of a success.
  const int status = static_cast<int>(static_cast<uint32_t>(error.code) % 256);
  exit(status != 0 ? status : 255);
}

}  // namespace lxtixor
