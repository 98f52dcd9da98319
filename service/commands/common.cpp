// The IEEE 488.2 common commands, SYSTem and STATus: all of them this connection's own.
#include "commands/command.h"
#include "commands/scanning.h"
#include "instrument/instrument.h"

namespace service::handlers {

namespace {

// Answers the common, SYSTem and STATus commands by reading or changing the registers, error queue
// and scan flags of the caller's own session. Most handlers touch only that state and end at once;
// `*OPC?` and `*WAI` suspend in scanended until a finite scan is over, and `*IDN?` suspends until
// the instrument is identified. `*OPC` and the scan work together through opcpending: the command
// sets it, and finishscan turns it into the event bit.
std::string number(unsigned value) { return std::to_string(value); }

// The identification fields are comma-separated: a comma in a text would split it.
std::string field(std::string text) {
  // A semicolon separates answers and a newline ends them in IEEE 488.2, so both become spaces
  // too, one for one: "A,B" gives "A B".
  for (char &c : text) {
    if (c == ',' || c == ';' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

asio::awaitable<void> identify(Call &call) {
  // The title is read only after this wait, since it goes into the answer.
  co_await call.instrument.identified();
  call.answer("lxtixor," + field(call.instrument.title()) + ",0," TIXOR_VERSION);
}

asio::awaitable<void> reset(Call &call) {
  Session &s = call.state();
  // Stopping first lets finishscan settle a pending `*OPC`, so the event status register may gain
  // its operation complete bit here; reset does not clear that register.
  stopscan(s);
  s.settings = ScanSettings{};
  s.buffer.clear();
  s.dropped = 0;
  s.scanstarted = false;
  s.questionable.lower(~0u);
  s.operation.lower(~0u);
  s.changed.notify();
  co_return;
}

// Conditions, enable masks and a running scan are left alone. A pending `*OPC` is forgotten, so
// the end of that scan will no longer set its bit.
asio::awaitable<void> clear(Call &call) {
  Session &s = call.state();
  s.clearerrors();
  s.esr = 0;
  s.questionable.event = 0;
  s.operation.event = 0;
  s.opcpending = false;
  co_return;
}

asio::awaitable<void> seteventenable(Call &call) {
  call.state().ese = static_cast<unsigned>(call.argument(0).whole);
  co_return;
}

asio::awaitable<void> eventenable(Call &call) {
  call.answer(number(call.state().ese));
  co_return;
}

asio::awaitable<void> eventstatus(Call &call) {
  // The value is turned into text before the register is zeroed; the other order would answer 0.
  call.answer(number(call.state().esr));
  call.state().esr = 0;
  co_return;
}

asio::awaitable<void> operationcomplete(Call &call) {
  Session &s = call.state();
  // An endless scan (sweeps 0) has no end to wait for, so it counts as complete at once, just like
  // no scan.
  if (s.scanning && s.settings.sweeps != 0) {
    s.opcpending = true;
  } else {
    s.esr |= status::operationcomplete;
  }
  co_return;
}

asio::awaitable<void> operationcompletequery(Call &call) {
  co_await scanended(call.state());
  call.answer("1");
}

asio::awaitable<void> wait(Call &call) { co_await scanended(call.state()); }

asio::awaitable<void> setrequestenable(Call &call) {
  // The master summary bit is masked out, so `*SRE 255` is stored and read back as 191.
  call.state().sre = static_cast<unsigned>(call.argument(0).whole) & ~status::mastersummary;
  co_return;
}

asio::awaitable<void> requestenable(Call &call) {
  call.answer(number(call.state().sre));
  co_return;
}

asio::awaitable<void> statusbyte(Call &call) {
  call.answer(number(call.state().statusbyte(call.available)));
  co_return;
}

asio::awaitable<void> nexterror(Call &call) {
  call.answer(call.state().pop());
  co_return;
}

asio::awaitable<void> errorcount(Call &call) {
  call.answer(std::to_string(call.state().errorcount()));
  co_return;
}

asio::awaitable<void> version(Call &call) {
  call.answer("1999.0");
  co_return;
}

asio::awaitable<void> questionableevent(Call &call) {
  call.answer(number(call.state().questionable.take()));
  co_return;
}

asio::awaitable<void> questionablecondition(Call &call) {
  call.answer(number(call.state().questionable.condition));
  co_return;
}

asio::awaitable<void> setquestionableenable(Call &call) {
  call.state().questionable.enable = static_cast<unsigned>(call.argument(0).whole);
  co_return;
}

asio::awaitable<void> questionableenable(Call &call) {
  call.answer(number(call.state().questionable.enable));
  co_return;
}

asio::awaitable<void> operationevent(Call &call) {
  call.answer(number(call.state().operation.take()));
  co_return;
}

asio::awaitable<void> operationcondition(Call &call) {
  call.answer(number(call.state().operation.condition));
  co_return;
}

asio::awaitable<void> setoperationenable(Call &call) {
  call.state().operation.enable = static_cast<unsigned>(call.argument(0).whole);
  co_return;
}

asio::awaitable<void> operationenable(Call &call) {
  call.answer(number(call.state().operation.enable));
  co_return;
}

asio::awaitable<void> presetstatus(Call &call) {
  // Only the two enable masks fall; events, conditions and the masks of `*ESE` and `*SRE` keep
  // their values.
  call.state().questionable.enable = 0;
  call.state().operation.enable = 0;
  co_return;
}

}  // namespace service::handlers
