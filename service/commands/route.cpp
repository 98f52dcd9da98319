// The relays 0 to 3. Switches go to the worker in this connection's turns; the answers to
// the queries come from the service's record, which every completed switch updates.
#include "commands/command.h"
#include "instrument/instrument.h"

namespace service::handlers {

namespace {

asio::awaitable<void> switchto(Call &call, const std::vector<int> &relays, bool on) {
  for (int relay : relays) {
    const Result result = co_await call.instrument.call(
        call.state().commands, {0, protocol::setrelay, static_cast<int8_t>(relay), static_cast<int8_t>(on ? 1 : 0)});
    if (!result.ok) {
      if (result.error != scpi::noerror) call.fail(result.error, result.detail);
      co_return;
    }
  }
}

std::string states(Call &call, bool on) {
  std::string out;
  for (int relay : call.argument(0).channels) {
    if (!out.empty()) out += ',';
    out += call.instrument.relay(relay) == on ? '1' : '0';
  }
  return out;
}

}  // namespace

asio::awaitable<void> close(Call &call) { co_await switchto(call, call.argument(0).channels, true); }
asio::awaitable<void> open(Call &call) { co_await switchto(call, call.argument(0).channels, false); }

asio::awaitable<void> closedquery(Call &call) {
  call.answer(states(call, true));
  co_return;
}

asio::awaitable<void> openquery(Call &call) {
  call.answer(states(call, false));
  co_return;
}

// Every switch drives all four lines, so opening the relays that are on opens all of them;
// with none on, one switch still drives the lines (after PORT:RESTore they may differ).
asio::awaitable<void> openall(Call &call) {
  std::vector<int> closed;
  for (int relay = 0; relay < 4; ++relay) {
    if (call.instrument.relay(relay)) closed.push_back(relay);
  }
  if (closed.empty()) closed.push_back(0);
  co_await switchto(call, closed, false);
}

}  // namespace service::handlers
