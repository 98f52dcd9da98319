// The command table's types: what a header pattern takes (its parameter kinds) and the
// handler that runs it. The table itself is table.cpp; the README's command table is
// rendered from it (markdown()) and a test keeps the two the same.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/asio.h"
#include "scpi/errors.h"
#include "session.h"

namespace service {

class Instrument;

// The kinds of parameter, each with its own syntax, range and conversion (interpreter.cpp).
enum class Kind {
  inputs,    // a channel list of analog inputs: (@0), (@0,1), (@0:1)
  relays,    // a channel list of relays 0 to 3
  seconds,   // 0 to 86400 seconds, or MINimum, MAXimum, DEFault (1 s)
  sweeps,    // 1 to 2147483647, or INFinity, MINimum, MAXimum, DEFault (1)
  mask8,     // 0 to 255
  mask16,    // 0 to 65535
  source,    // IMMediate or TIMer
  readings,  // 1 to 2147483647
  wait,      // the word WAIT
  interval,  // 0 to 86400 seconds, or MINimum, MAXimum, DEFault (defaultinterval): a recording's interval
};

// A recording's interval in seconds when RECord:STARt is given none, or DEFault.
inline constexpr double defaultinterval = 0.1;

struct Parameter {
  Kind kind;
  bool optional = false;
};

// A parameter once converted.
struct Argument {
  bool present = false;
  std::vector<int> channels;
  double number = 0;
  long whole = 0;
  bool infinite = false;
  std::string word;  // source: IMM or TIM
};

struct Call {
  std::shared_ptr<Session> session;
  Instrument &instrument;
  std::vector<Argument> arguments;
  bool available = false;  // a response of the same message precedes this one (*STB?)
  std::optional<std::string> reply;

  Session &state() { return *session; }
  const Argument &argument(size_t i) const { return arguments[i]; }
  void answer(std::string text) { reply = std::move(text); }
  void fail(scpi::Error number, const std::string &detail) { session->push(number, detail); }
};

using Handler = asio::awaitable<void> (*)(Call &);

struct Entry {
  const char *pattern;  // "MEASure:VOLTage[:DC]?"
  std::vector<Parameter> parameters;
  Handler handler;
  const char *summary;  // what it does or answers, for the README
};

const std::vector<Entry> &commandtable();

// The README's tables, rendered from the command table and the error table.
std::string commandmarkdown();
std::string errormarkdown();

// The handlers, one file per family.
namespace handlers {
// common.cpp: IEEE 488.2 common commands, SYSTem and STATus
asio::awaitable<void> identify(Call &);
asio::awaitable<void> reset(Call &);
asio::awaitable<void> clear(Call &);
asio::awaitable<void> seteventenable(Call &);
asio::awaitable<void> eventenable(Call &);
asio::awaitable<void> eventstatus(Call &);
asio::awaitable<void> operationcomplete(Call &);
asio::awaitable<void> operationcompletequery(Call &);
asio::awaitable<void> setrequestenable(Call &);
asio::awaitable<void> requestenable(Call &);
asio::awaitable<void> statusbyte(Call &);
asio::awaitable<void> wait(Call &);
asio::awaitable<void> nexterror(Call &);
asio::awaitable<void> errorcount(Call &);
asio::awaitable<void> version(Call &);
asio::awaitable<void> questionableevent(Call &);
asio::awaitable<void> questionablecondition(Call &);
asio::awaitable<void> setquestionableenable(Call &);
asio::awaitable<void> questionableenable(Call &);
asio::awaitable<void> operationevent(Call &);
asio::awaitable<void> operationcondition(Call &);
asio::awaitable<void> setoperationenable(Call &);
asio::awaitable<void> operationenable(Call &);
asio::awaitable<void> presetstatus(Call &);
// measure.cpp: measurements, the self-test and the two actions
asio::awaitable<void> measurevolts(Call &);
asio::awaitable<void> measurecounts(Call &);
asio::awaitable<void> selftest(Call &);
asio::awaitable<void> restoreprinter(Call &);
asio::awaitable<void> reinitialise(Call &);
// route.cpp: the relays
asio::awaitable<void> close(Call &);
asio::awaitable<void> open(Call &);
asio::awaitable<void> closedquery(Call &);
asio::awaitable<void> openquery(Call &);
asio::awaitable<void> openall(Call &);
// scan.cpp: scans and their buffer
asio::awaitable<void> configure(Call &);
asio::awaitable<void> configuration(Call &);
asio::awaitable<void> setsource(Call &);
asio::awaitable<void> source(Call &);
asio::awaitable<void> settimer(Call &);
asio::awaitable<void> timer(Call &);
asio::awaitable<void> setcount(Call &);
asio::awaitable<void> count(Call &);
asio::awaitable<void> initiate(Call &);
asio::awaitable<void> abort(Call &);
asio::awaitable<void> read(Call &);
asio::awaitable<void> fetch(Call &);
asio::awaitable<void> points(Call &);
asio::awaitable<void> remove(Call &);
// about.cpp: the interface's texts and the service's addresses
asio::awaitable<void> interfacetitle(Call &);
asio::awaitable<void> interfacedetail(Call &);
asio::awaitable<void> information(Call &);
asio::awaitable<void> addresses(Call &);
// recording.cpp: the service's recording
asio::awaitable<void> startrecording(Call &);
asio::awaitable<void> stoprecording(Call &);
asio::awaitable<void> recordingstate(Call &);
asio::awaitable<void> recordingpoints(Call &);
asio::awaitable<void> recordinginterval(Call &);
asio::awaitable<void> recordingerror(Call &);
}  // namespace handlers

// SCPI's "not a number", answered for a reading that failed.
inline constexpr const char *notanumber = "9.91E37";

}  // namespace service
