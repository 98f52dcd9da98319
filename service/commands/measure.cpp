// Measurements, the self-test and the two actions: requests to the worker on this
// connection's turn.
#include <cstdio>

#include "commands/command.h"
#include "instrument/instrument.h"
#include "recording/csv.h"

namespace service {

namespace handlers {

namespace {

// One conversion per channel, all queued at once and answered in order.
asio::awaitable<void> measure(Call &call, bool volts) {
  // The requests are kept in list order, and the second loop waits in that same order, so (@1,0)
  // answers input 1 first whichever conversion finishes first.
  std::vector<std::shared_ptr<Op>> ops;
  for (int channel : call.argument(0).channels) {
    ops.push_back(call.instrument.submit(call.state().commands,
                                         {0, protocol::readinput, static_cast<int8_t>(channel), 0}));
  }
  std::string answer;
  for (const auto &op : ops) {
    const Result result = co_await op->done.get();
    if (!answer.empty()) answer += ',';
    if (result.ok) {
      answer += volts ? exactvolts(result.value) : std::to_string(result.value);
    } else {
      // A failed channel still fills its place, so the answer has as many values as the list: if
      // the first of two fails, it reads `9.91E37,` and then the second value. A result that
      // carries noerror adds nothing to the error queue.
      if (result.error != scpi::noerror) call.fail(result.error, result.detail);
      answer += notanumber;
    }
  }
  call.answer(answer);
}

// Waits for the worker to finish the action, so the connection's next step comes after it. There
// is no answer; a failure shows only in the error queue.
asio::awaitable<void> act(Call &call, int action) {
  const Result result =
      co_await call.instrument.call(call.state().commands, {0, protocol::action, static_cast<int8_t>(action), 0});
  if (!result.ok && result.error != scpi::noerror) call.fail(result.error, result.detail);
}

}  // namespace

asio::awaitable<void> measurevolts(Call &call) { co_await measure(call, true); }
asio::awaitable<void> measurecounts(Call &call) { co_await measure(call, false); }

asio::awaitable<void> selftest(Call &call) {
  bool works = true;
  for (int8_t input : {0, 1}) {
    // Each input is read to its end before the next is asked for, and the first failure ends the
    // test, so one fault is not reported twice.
    const Result result = co_await call.instrument.call(call.state().commands, {0, protocol::readinput, input, 0});
    if (!result.ok) {
      works = false;
      if (result.error != scpi::noerror) call.fail(result.error, result.detail);
      break;
    }
  }
  // Zero means passed, the reverse of works.
  call.answer(works ? "0" : "1");
}

asio::awaitable<void> restoreprinter(Call &call) { co_await act(call, 2); }
asio::awaitable<void> reinitialise(Call &call) { co_await act(call, 3); }

}  // namespace handlers

}  // namespace service
