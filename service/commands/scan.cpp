// Scans: their settings, their coroutine, and the queries of their buffer.
#include <cstdio>

#include "commands/command.h"
#include "commands/scanning.h"
#include "instrument/instrument.h"
#include "recording/csv.h"

namespace service {

namespace {

// Runs a session's scan and serves its readings from a bounded buffer. begin checks the settings,
// startscan resets the buffer and spawns runscan, and runscan hands a plan to the instrument,
// whose batches come back through takereadings into store. Waiting queries sleep on s.changed and
// test their condition again at each notification. A scan ends either in runscan or in stopscan,
// and scangeneration decides which of them calls finishscan, so it happens once per scan. Settings
// can change only between scans.
void store(Session &s, const Reading &reading) {
  if (s.buffer.size() >= s.buffercapacity) {
    s.buffer.pop_front();
    // Only the first loss since the scan started raises the bit and queues an error; later ones
    // are just counted, so a long overflow cannot flood the error queue.
    if (s.dropped++ == 0) {
      s.questionable.raise(status::bufferoverflow);
      s.push(scpi::dataquestionable, "the scan buffer is full (" + std::to_string(s.buffercapacity) +
                                         " readings): the oldest readings are dropped");
    }
  }
  s.buffer.push_back(reading);
}

// The readings of one batch, into the buffer; the scan's first sweep that began after the
// next one was due is reported once.
void takereadings(Session &s, const ScanPlan &plan, bool &behind, uint64_t first, const protocol::Reading *readings,
                  size_t count) {
  // begin refuses an empty scan list, which keeps the divisions below from dividing by zero.
  const uint64_t persweep = plan.channels.size();
  for (size_t i = 0; i < count; ++i) {
    // The reading's number since the scan began gives both sweep and channel: with two channels,
    // index 5 is sweep 5 / 2 = 2 and list position 5 % 2 = 1.
    const uint64_t index = first + i;
    const protocol::Reading &reading = readings[i];
    const int64_t due = protocol::sweepdue(plan.start, plan.interval, index / persweep);
    // Only the first reading of a sweep is judged. With a 1 s interval, sweep 3 is due at start +
    // 3 s and counts as behind only after start + 4 s; the message counts from one and calls it
    // sweep 4. Interval 0 has no deadlines.
    if (plan.interval > 0 && index % persweep == 0 && reading.nanoseconds > due + plan.interval && !behind) {
      behind = true;
      s.questionable.raise(status::scanbehind);
      s.push(scpi::dataquestionable, "the scan fell behind its timer at sweep " + std::to_string(index / persweep + 1));
    }
    // Times are stored relative to the start of the scan, which is how the queries report them.
    store(s, {plan.channels[index % persweep], reading.value, reading.nanoseconds - plan.start});
  }
  // One notification per batch is enough, since waiters look at the buffer's size and not at
  // single readings.
  s.changed.notify();
}

// The end of the session's scan, stopped or run to its end: its status bits fall and a
// pending *OPC is settled.
void finishscan(Session &s) {
  s.scanning = false;
  // This drops only the session's reference; runscan holds its own while it waits on the run.
  s.run.reset();
  s.operation.lower(status::measuring);
  // The overflow condition is left standing, because the buffer still lacks the dropped readings;
  // the next startscan or a reset lowers it.
  s.questionable.lower(status::scanbehind);
  if (s.opcpending) {
    s.opcpending = false;
    s.esr |= status::operationcomplete;
  }
}

// The scan runs in the worker; this waits for its end, and takes its readings meanwhile.
asio::awaitable<void> runscan(std::shared_ptr<Session> session, Instrument &instrument, uint64_t generation) {
  // The shared pointer in the coroutine's frame keeps the session alive as long as this reference
  // is used.
  Session &s = *session;
  ScanPlan plan;
  plan.channels = s.settings.channels;
  // Seconds become whole nanoseconds, rounded to the nearest: 0.0025 s gives 2500000. Interval 0
  // stands for back to back, whether from the immediate source or a timer of 0.
  plan.interval = s.settings.timer ? static_cast<int64_t>(s.settings.interval * 1e9 + 0.5) : 0;
  plan.sweeps = static_cast<uint64_t>(s.settings.sweeps);
  plan.start = protocol::monotonic();
  s.scanstart = plan.start;
  bool behind = false;
  // The readings arrive only while the scan runs, and it is stopped before the session ends.
  const std::shared_ptr<ScanRun> run =
      instrument.startscan(s.scansource, plan, [&s, plan, &behind](uint64_t first, const protocol::Reading *readings, size_t count) {
        takereadings(s, plan, behind, first, readings, count);
      });
  s.run = run;
  const Result result = co_await run->done.get();
  // Still this scan's session: the scan was not stopped (stopscan moves the generation on,
  // as a closing session does through it), so it still runs.
  if (s.scangeneration == generation) {
    if (!result.ok && result.error != scpi::noerror) s.push(result.error, result.detail + " (the scan stopped)");
    finishscan(s);
  }
  // Notified in either case, so that scanended and remove look at the state again.
  s.changed.notify();
}

}  // namespace

void startscan(const std::shared_ptr<Session> &session, Instrument &instrument) {
  Session &s = *session;
  s.buffer.clear();
  s.dropped = 0;
  s.questionable.lower(status::bufferoverflow);
  // Set here and not in runscan, so the connection's next command finds the scan running whether
  // or not the coroutine has had its first turn.
  s.scanning = true;
  // Stays true after the scan ends, so FETCh? can tell a finished scan from none at all; a reset
  // clears it.
  s.scanstarted = true;
  // If this scan gets 5 and is stopped, the counter moves to 6. Its runscan then wakes with 5,
  // sees the difference and leaves the flags alone, which may by then belong to a newer scan.
  const uint64_t generation = ++s.scangeneration;
  s.operation.raise(status::measuring);
  asio::co_spawn(s.executor, runscan(session, instrument, generation), asio::detached);
}

void stopscan(Session &s) {
  // Without a running scan nothing changes, so reset, ABORt and endsession can call this at any
  // time.
  if (!s.scanning) return;
  ++s.scangeneration;
  // The worker makes no reading of it after this; one under way ends on its own.
  if (s.run) s.run->stop();
  // Must follow the stop above, because finishscan lets go of s.run.
  finishscan(s);
  s.changed.notify();
}

void endsession(Session &s, Scheduler &scheduler) {
  // Set before any notification, so a waiter that wakes sees it and leaves its loop.
  s.closed = true;
  stopscan(s);
  scheduler.cancel(s.commands);
  scheduler.cancel(s.scansource);
  s.changed.notify();
}

// Every batch of readings also notifies s.changed, so waking does not mean the scan is over; the
// loop tests again each time.
asio::awaitable<void> scanended(Session &s) {
  while (s.scanning && s.settings.sweeps != 0 && !s.closed) co_await s.changed.wait();
}

std::string formatreadings(const std::deque<Reading> &buffer, size_t count) {
  std::string out;
  out.reserve(count * 28);
  char seconds[32];
  // A count above the buffer's size is harmless: the loop ends with the shorter of the two.
  for (size_t i = 0; i < count && i < buffer.size(); ++i) {
    const Reading &r = buffer[i];
    if (i > 0) out += ',';
    out += exactvolts(r.count);
    // A reading taken 1500000000 ns into the scan on channel 1 adds `,1.500000,1` after its volts.
    std::snprintf(seconds, sizeof seconds, ",%.6f,", static_cast<double>(r.nanoseconds) / 1e9);
    out += seconds;
    // One digit is written, so this holds for channel numbers 0 to 9.
    out += static_cast<char>('0' + r.channel);
  }
  return out;
}

namespace handlers {

namespace {

// Queues the error itself, so a setter only has to skip its assignment and the running scan's
// settings stay as they were.
bool settable(Call &call) {
  if (!call.state().scanning) return true;
  call.fail(scpi::settingsconflict, "the scan runs: ABORt it first");
  return false;
}

std::string format(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace

asio::awaitable<void> configure(Call &call) {
  if (settable(call)) call.state().settings.channels = call.argument(0).channels;
  co_return;
}

asio::awaitable<void> configuration(Call &call) {
  std::string list;
  // Inputs 0 and 1 give `"VOLT (@0,1)"`, quotes included; before any list is set the parentheses
  // hold just the @.
  for (int channel : call.state().settings.channels) list += (list.empty() ? "" : ",") + std::to_string(channel);
  call.answer("\"VOLT (@" + list + ")\"");
  co_return;
}

asio::awaitable<void> setsource(Call &call) {
  // Only the short form TIM selects the timer; any other word means back to back.
  if (settable(call)) call.state().settings.timer = call.argument(0).word == "TIM";
  co_return;
}

asio::awaitable<void> source(Call &call) {
  call.answer(call.state().settings.timer ? "TIM" : "IMM");
  co_return;
}

asio::awaitable<void> settimer(Call &call) {
  if (settable(call)) call.state().settings.interval = call.argument(0).number;
  co_return;
}

asio::awaitable<void> timer(Call &call) {
  call.answer(format(call.state().settings.interval));
  co_return;
}

asio::awaitable<void> setcount(Call &call) {
  // INFinity is kept as 0, the value that the count query, scanended and fetchall all take for
  // endless.
  if (settable(call)) call.state().settings.sweeps = call.argument(0).infinite ? 0 : call.argument(0).whole;
  co_return;
}

asio::awaitable<void> count(Call &call) {
  const long sweeps = call.state().settings.sweeps;
  call.answer(sweeps == 0 ? "9.9E37" : std::to_string(sweeps));
  co_return;
}

namespace {

// Returns true only when a scan was started. On false the reason is already in the error queue, so
// initiate can ignore the result and read simply stops.
bool begin(Call &call) {
  Session &s = call.state();
  if (s.scanning) {
    call.fail(scpi::initignored, "the scan already runs");
    return false;
  }
  if (s.settings.channels.empty()) {
    call.fail(scpi::settingsconflict, "no scan list: CONFigure:VOLTage (@list) first");
    return false;
  }
  startscan(call.session, call.instrument);
  return true;
}

asio::awaitable<void> fetchall(Call &call) {
  Session &s = call.state();
  // An endless scan is refused before the wait, since scanended would return at once and a partial
  // buffer would be answered. Once it is aborted, its readings can be fetched.
  if (s.scanning && s.settings.sweeps == 0) {
    call.fail(scpi::settingsconflict, "the scan is endless: take its readings with DATA:REMove?");
    co_return;
  }
  if (!s.scanstarted) {
    call.fail(scpi::datastale, "no scan was started");
    co_return;
  }
  co_await scanended(s);
  // Checked after the wait: the scan may have failed before its first reading, or DATA:REMove? may
  // have taken them all.
  if (s.buffer.empty()) {
    call.fail(scpi::datastale, "the buffer holds no reading");
    co_return;
  }
  call.answer(formatreadings(s.buffer, s.buffer.size()));
}

}  // namespace

asio::awaitable<void> initiate(Call &call) {
  begin(call);
  co_return;
}

asio::awaitable<void> abort(Call &call) {
  stopscan(call.state());
  co_return;
}

asio::awaitable<void> read(Call &call) {
  // Tested before begin, so a refused READ? does not leave an endless scan running.
  if (call.state().settings.sweeps == 0) {
    call.fail(scpi::settingsconflict, "the scan is endless: INITiate it and take its readings with DATA:REMove?");
    co_return;
  }
  if (begin(call)) co_await fetchall(call);
}

asio::awaitable<void> fetch(Call &call) { co_await fetchall(call); }

asio::awaitable<void> points(Call &call) {
  call.answer(std::to_string(call.state().buffer.size()));
  co_return;
}

asio::awaitable<void> remove(Call &call) {
  Session &s = call.state();
  const size_t wanted = static_cast<size_t>(call.argument(0).whole);
  // With WAIT the loop also ends when the scan or session does, so fewer readings may come back:
  // asking for 10 when the scan ends with 6 gives 6. A number above the buffer's capacity waits
  // for the end of the scan. Without WAIT, too few readings are an error and none is taken.
  if (call.argument(1).present) {
    while (s.buffer.size() < wanted && s.scanning && !s.closed) co_await s.changed.wait();
  } else if (s.buffer.size() < wanted) {
    call.fail(scpi::dataoutofrange, "the buffer holds " + std::to_string(s.buffer.size()) + " readings");
    co_return;
  }
  if (s.buffer.empty()) {
    call.fail(scpi::datastale, "the buffer holds no reading");
    co_return;
  }
  const size_t taken = std::min(wanted, s.buffer.size());
  // The text is made before the readings are erased, and nothing suspends in between, so exactly
  // the readings answered are the ones removed.
  call.answer(formatreadings(s.buffer, taken));
  s.buffer.erase(s.buffer.begin(), s.buffer.begin() + static_cast<long>(taken));
}

}  // namespace handlers

}  // namespace service
