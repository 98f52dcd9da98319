// The failure path: where a raised input/output error goes, by the state of the frame.
#include "frame/failure.h"

#include <cstdlib>

namespace {

enum class Phase : uint8_t {
  down,      // mapped and not yet set up, failed start-up, or unloaded
  starting,  // the start-up is running under the initialisation entry's handler
  up,        // the start-up succeeded
};

struct Frame {
  Phase phase;
  jmp_buf *handler;
  EInOutError *caught;
};

Frame frame;

}  // namespace

void setupframe(jmp_buf &handler, EInOutError &caught) {
  frame = Frame{Phase::starting, &handler, &caught};
}

void startupdone() { frame = Frame{Phase::up, nullptr, nullptr}; }

void shutdownframe() { frame = Frame{Phase::down, nullptr, nullptr}; }

// Realigns the stack to 16 bytes on entry (the host may have called with 4): what runs from
// here on, the report and the host's exit handlers, gets the alignment the i386 ABI promises.
__attribute__((force_align_arg_pointer)) void raiseioerror(const EInOutError &error) {
  switch (frame.phase) {
    case Phase::starting:
      *frame.caught = error;
      longjmp(*frame.handler, 1);
    case Phase::up: {
      char buffer[32];
      reportexception(EInOutError::classname, iomessage(error.code, buffer), error.address);
      exit(1);
    }
    case Phase::down:
      break;
  }
  reportruntimeerror(error.code, error.address);
  exit(static_cast<int>(static_cast<uint32_t>(error.code) % 256));
}
