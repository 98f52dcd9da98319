// RECord: the service's recording of both inputs (recording/recorder.h), shared by every
// client: any connection starts it, stops it and asks how it goes.
#include <cstdio>

#include "commands/command.h"
#include "recording/recorder.h"

namespace service::handlers {

namespace {

// Gives connections control of one shared recorder, found through Recorder::instance. Each handler
// fetches it through this helper, which queues an error and returns null when there is none; the
// handler then does nothing more, so a query gets no answer. Starting is refused while a recording
// runs, and the other handlers only stop it or report its state.
Recorder *recorder(Call &call) {
  Recorder *found = Recorder::instance();
  if (found == nullptr) call.fail(scpi::systemerror, "this service keeps no recordings");
  return found;
}

}  // namespace

asio::awaitable<void> startrecording(Call &call) {
  Recorder *r = recorder(call);
  if (r == nullptr) co_return;
  // Checked before start is called, so a second client cannot replace a recording that is still
  // under way.
  if (r->running()) {
    call.fail(scpi::initignored, "a recording runs: RECord:STOP it first");
    co_return;
  }
  std::string error;
  // The interval is optional: without one defaultinterval is used. A failed start puts its own
  // text into the error queue.
  if (!r->start(call.argument(0).present ? call.argument(0).number : defaultinterval, error)) call.fail(scpi::systemerror, error);
}

asio::awaitable<void> stoprecording(Call &call) {
  if (Recorder *r = recorder(call)) r->stop();
  co_return;
}

asio::awaitable<void> recordingstate(Call &call) {
  if (Recorder *r = recorder(call)) call.answer(r->running() ? "1" : "0");
  co_return;
}

asio::awaitable<void> recordingpoints(Call &call) {
  if (Recorder *r = recorder(call)) call.answer(std::to_string(r->samples()));
  co_return;
}

asio::awaitable<void> recordinginterval(Call &call) {
  if (Recorder *r = recorder(call)) {
    char text[32];
    // Ten significant digits without trailing zeros, so 0.1 is answered as `0.1`; the longest such
    // text fits in the 32 bytes.
    std::snprintf(text, sizeof text, "%.10g", r->interval());
    call.answer(text);
  }
  co_return;
}

asio::awaitable<void> recordingerror(Call &call) {
  if (Recorder *r = recorder(call)) call.answer(r->problem());
  co_return;
}

}  // namespace service::handlers
