/*
 * Keeps a worker process running and passes requests and scans to it. spawn starts the worker,
 * onhello marks it ready and opens the scheduler, and onended deals with its end, either starting
 * the next one at once or going down for a back-off. The timers only kill a stuck worker and leave
 * the recovery to onended. Scans stay in scans_ until endscan, with a count of the readings
 * received, so that a new worker can continue them.
 */
#include "instrument/instrument.h"

#include <algorithm>
#include <cstring>

namespace service {

namespace {

constexpr auto lifetimeforgiven = std::chrono::seconds(1);

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

Instrument::Instrument(asio::io_context &io, InstrumentSettings settings, Log log)
    : io_(io), settings_(std::move(settings)), log_(std::move(log)), scheduler_(io.get_executor(), 2), own_(scheduler_),
      starttimer_(io), backofftimer_(io), watchdog_(io), identity_(io.get_executor()) {
  // Puts the requests that prepare makes for a new worker ahead of those that clients queued while
  // it was starting.
  scheduler_.prioritise(own_);
  scheduler_.onanswer([this](const Op &op, const protocol::Reply &reply) {
    lastanswer_ = std::chrono::steady_clock::now();
    const protocol::Request &request = op.request;
    // The answer repeats relay and state in one number: relay 2 switched on is 201. Only a
    // confirmed state is remembered, and prepare restores it in the next worker.
    if (request.operation == protocol::setrelay && reply.value == request.first * 100 + request.second) {
      relays_[static_cast<size_t>(request.first)] = request.second == 1;
    }
    if (request.operation == protocol::scan) {
      protocol::Plan plan;
      // Copied out because the payload is a string of bytes, with no promise of the alignment a
      // Plan needs.
      std::memcpy(&plan, op.payload.data(), sizeof plan);
      const auto found = scans_.find(plan.scan);
      // A scan that was sent again has a new start_, so an answer to its earlier request does not
      // mark it as running.
      if (found != scans_.end() && found->second->start_.get() == &op) found->second->running_ = true;
    }
    // Answers to own_ do not count: a worker that manages the requests of prepare and then dies
    // still lengthens the back-off.
    if (op.source != &own_) failures_ = 0;
  });
}

Instrument::~Instrument() = default;

void Instrument::start() {
  spawn();
  watch();
}

void Instrument::spawn() {
  state_ = State::starting;
  // Cleared so that onended can tell whether this worker gave a reason of its own for failing.
  downerror_ = scpi::noerror;
  downdetail_.clear();
  WorkerProcess::Events events;
  events.hello = [this](const protocol::Hello &hello) { onhello(hello); };
  events.reply = [this](const protocol::Reply &reply) { scheduler_.answered(reply); };
  events.readings = [this](const protocol::Readings &header, const protocol::Reading *readings) {
    onreadings(header, readings);
  };
  events.ended = [this] { onended(); };
  worker_ = std::make_unique<WorkerProcess>(io_.get_executor(), settings_.worker, std::move(events), log_);
  std::string error;
  if (!worker_->spawn(error)) {
    worker_.reset();
    ++failures_;
    // There is no process whose end could lead to onended, so the failure is counted and handled
    // here.
    godown(scpi::systemerror, "cannot start the worker: " + error);
    return;
  }
  log_("worker " + std::to_string(worker_->pid()) + " started");
  starttimer_.expires_after(settings_.starttimeout);
  starttimer_.async_wait([this](boost::system::error_code ec) {
    // Covers the time before the hello; watch looks only at a worker that is ready.
    if (ec || state_ != State::starting || !worker_) return;
    // Set before the kill, because onended prefers this reason to the worker's output and exit
    // status.
    killreason_ = "the worker did not start within " + secondstext(settings_.starttimeout);
    log_(killreason_);
    worker_->kill();
  });
}

void Instrument::onhello(const protocol::Hello &hello) {
  if (state_ != State::starting || !worker_) return;
  // strnlen keeps within the field even if the text fills it and has no terminator.
  title_ = std::string(hello.title, strnlen(hello.title, sizeof hello.title));
  detail_ = std::string(hello.detail, strnlen(hello.detail, sizeof hello.detail));
  texts_.clear();
  std::string lines(hello.texts, strnlen(hello.texts, sizeof hello.texts));
  // Each pass takes one "key<tab>value<newline>" off the front: for "a\tb\n" tab is 1 and end is
  // 3, which gives "a" and "b". A line without a tab is skipped, and text after the last newline
  // is dropped.
  for (size_t end; (end = lines.find('\n')) != std::string::npos; lines.erase(0, end + 1)) {
    const size_t tab = lines.find('\t');
    if (tab < end) texts_.emplace_back(lines.substr(0, tab), lines.substr(tab + 1, end - tab - 1));
  }
  identified_ = true;
  identity_.notify();
  if (hello.startup != protocol::started) {
    // The worker ends by itself; its end is a failed start.
    downerror_ = hello.startup == protocol::failed ? scpi::hardwareerror : scpi::hardwaremissing;
    downdetail_ = trimmed(std::string(hello.report, strnlen(hello.report, sizeof hello.report)));
    // The start timer is left running, so a worker that reports a failure but does not exit is
    // still killed.
    return;
  }
  starttimer_.cancel();
  state_ = State::ready;
  readysince_ = std::chrono::steady_clock::now();
  log_("worker " + std::to_string(worker_->pid()) + " ready: " + title_);
  // Queued before the scheduler opens, so the relays are back in place before a client's request
  // reaches the worker.
  prepare();
  scheduler_.open(*worker_);
}

// The new worker's first requests, before any connection's.
void Instrument::prepare() {
  if (discardread_) {
    discardread_ = false;
    // The last worker ended inside a readinput call; one reading is made here and its result
    // ignored.
    scheduler_.submit(own_, {0, protocol::readinput, 0, 0});
  }
  bool any = false;
  for (int relay = 0; relay < 4; ++relay) {
    if (relays_[static_cast<size_t>(relay)]) {
      scheduler_.submit(own_, {0, protocol::setrelay, static_cast<int8_t>(relay), 1});
      any = true;
    }
  }
  // With no relay on, relay 0 is set to off, so a new worker is always sent at least one setrelay.
  if (!any) scheduler_.submit(own_, {0, protocol::setrelay, 0, 0});
}

void Instrument::onended() {
  // Emptying worker_ first lets everything called from here see that there is no worker, and a
  // second call returns at once.
  std::unique_ptr<WorkerProcess> ended = std::move(worker_);
  if (!ended) return;
  scheduler_.close();
  starttimer_.cancel();
  // Kept because spawn and godown change state_, while the decisions below depend on what it was.
  const State was = state_;
  const std::string output = trimmed(ended->takeoutput());
  log_("worker " + std::to_string(ended->pid()) + " ended (" + ended->howended() + ")");
  // The most specific reason wins: why it was killed, then what it printed, then how it exited.
  std::string detail = !killreason_.empty() ? killreason_
                       : !output.empty()    ? output
                                            : "the worker ended (" + ended->howended() + ")";
  killreason_.clear();
  // What the worker was doing, as its page says: inside a call (a request's, or a scan's
  // reading), or between two calls.
  const protocol::Activity &activity = ended->activity();
  // Loaded first and with acquire order, so the loads of scan and tag cannot move ahead of it. 0
  // means that the worker was between two calls.
  const uint32_t call = activity.call.load(std::memory_order_acquire);
  const uint32_t scan = call != 0 ? activity.scan.load() : 0;
  const std::shared_ptr<Op> running = scheduler_.lost(call != 0 ? activity.tag.load() : 0);
  if (call == protocol::readinput) discardread_ = true;
  if (running) running->done.set(Result{false, 0, 0, scpi::hardwareerror, detail});
  ended_ = std::move(ended);  // its callbacks may still be on the stack
  asio::post(io_, [this] { ended_.reset(); });
  // The scans it was making: the one whose reading it was in stops; the others go on.
  std::vector<std::shared_ptr<ScanRun>> resumed;
  // Goes over a copy, since endscan erases from scans_.
  for (const auto &[id, run] : std::map<uint32_t, std::shared_ptr<ScanRun>>(scans_)) {
    if (!run->running_) continue;  // not yet taken up: its request waits for the next worker
    run->running_ = false;
    if (was == State::stopping) {
      endscan(*run, Result{false, 0, 0, scpi::hardwareerror, "the service is stopping"});
    } else if (id == scan) {
      endscan(*run, Result{false, 0, 0, scpi::hardwareerror, detail});
    } else {
      resumed.push_back(run);
    }
  }

  if (was == State::stopping) {
    state_ = State::stopped;
    scheduler_.failqueued(scpi::hardwareerror, "the service is stopping");
    if (stopped_) asio::post(io_, std::move(stopped_));
    return;
  }
  // A worker that ends soon after its start, with no client's call or scan in it, may not be
  // able to run at all: the next one starts after a back-off.
  const bool lived = std::chrono::steady_clock::now() - readysince_ >= lifetimeforgiven;
  // True when a client's request or scan was under way, which explains the end without the worker
  // being unable to run.
  const bool byclient =
      (running && running->source != nullptr && running->source != &own_) || scan != 0 || !resumed.empty();
  // A worker lost 0.3 s after its hello in a client's request is replaced at once; lost that early
  // in one of own_'s requests, it leads to the back-off.
  if (was == State::ready && (byclient || lived)) {
    spawn();
    // If spawn failed, the state is down: submit then returns a failed request, and sendscan ends
    // the scan with that error.
    for (const auto &run : resumed) sendscan(run);
    return;
  }
  ++failures_;
  // An error reported in the hello is kept, as it says more than the way the process ended.
  if (downerror_ == scpi::noerror) {
    downerror_ = scpi::hardwareerror;
    downdetail_ = detail;
  }
  godown(downerror_, downdetail_);
  for (const auto &run : resumed) endscan(*run, Result{false, 0, 0, downerror_, downdetail_});
}

void Instrument::godown(scpi::Error error, const std::string &detail) {
  state_ = State::down;
  downerror_ = error;
  downdetail_ = detail;
  // Set on failure too, or callers of identified would wait for as long as no worker starts.
  identified_ = true;
  identity_.notify();
  scheduler_.failqueued(error, detail);
  // The first failure waits 250 ms, the second 500 ms, the third 1 s. The cap of 10 keeps the
  // shift in range and the delay at 256 s, before maxbackoff limits it further.
  const unsigned exponent = std::min(failures_ > 0 ? failures_ - 1 : 0u, 10u);
  const auto delay = std::min(std::chrono::milliseconds(250) * (1u << exponent), settings_.maxbackoff);
  log_("the interface is out of reach (" + detail + "); trying again in " + secondstext(delay));
  backofftimer_.expires_after(delay);
  backofftimer_.async_wait([this](boost::system::error_code ec) {
    // Only while still down: stop may have changed the state since the timer was set.
    if (!ec && state_ == State::down) spawn();
  });
}

// Every second: a worker that sits in one call, or on the requests in flight, for longer than
// the answer timeout is ended, and that call's request or scan fails.
void Instrument::watch() {
  watchdog_.expires_after(std::chrono::seconds(1));
  watchdog_.async_wait([this](boost::system::error_code ec) {
    if (ec || state_ == State::stopped) return;
    if (state_ == State::ready && worker_) {
      const protocol::Activity &activity = worker_->activity();
      const bool incall = activity.call.load(std::memory_order_acquire) != 0;
      const auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.answertimeout).count();
      const bool stuck = incall && protocol::monotonic() - activity.since.load() > timeout;
      // Counted from the later of the two: with the oldest request sent 20 s ago and an answer 1 s
      // ago, the silence is 1 s. Scan readings count as answers too (onreadings), so a request
      // waiting behind a scan does not look stuck.
      const bool silent = !scheduler_.idle() && std::chrono::steady_clock::now() -
                                                    std::max(scheduler_.oldest()->sent, lastanswer_) > settings_.answertimeout;
      if (stuck || silent) {
        killreason_ = "the worker did not answer within " + secondstext(settings_.answertimeout);
        log_(killreason_);
        worker_->kill();
      }
    }
    watch();
  });
}

// While down or stopping, returns a request that has already failed, so callers wait on done the
// same way in every state. While starting, requests go to the scheduler and wait for the worker.
std::shared_ptr<Op> Instrument::submit(Source &source, protocol::Request request, std::string payload) {
  if (state_ == State::down || state_ == State::stopping || state_ == State::stopped) {
    auto op = std::make_shared<Op>(io_.get_executor(), request, nullptr);
    op->payload = std::move(payload);
    const bool down = state_ == State::down;
    op->done.set(Result{false, 0, 0, down ? downerror_ : scpi::hardwareerror,
                        down ? downdetail_ : std::string("the service is stopping")});
    return op;
  }
  return scheduler_.submit(source, request, std::move(payload));
}

asio::awaitable<Result> Instrument::call(Source &source, protocol::Request request) {
  const std::shared_ptr<Op> op = submit(source, request);
  co_return co_await op->done.get();
}

std::shared_ptr<ScanRun> Instrument::startscan(Source &source, ScanPlan plan, ScanRun::Readings readings) {
  auto run = std::make_shared<ScanRun>(io_.get_executor());
  run->instrument_ = this;
  // A plain pointer, used again when the scan is resent or stopped, so the source must outlive the
  // scan.
  run->source_ = &source;
  run->id_ = nextscan_++;
  if (nextscan_ == 0) nextscan_ = 1;  // 0 is no scan
  run->plan_ = std::move(plan);
  run->readings_ = std::move(readings);
  // Has to precede sendscan: both its failure path and the handler of answers look the scan up
  // here.
  scans_[run->id_] = run;
  sendscan(run);
  return run;
}

// The scan's request, from its next reading on; it ends the scan when it fails.
void Instrument::sendscan(const std::shared_ptr<ScanRun> &run) {
  protocol::Plan plan;
  plan.scan = run->id_;
  plan.channels = static_cast<uint32_t>(run->plan_.channels.size());
  plan.start = run->plan_.start;
  plan.interval = run->plan_.interval;
  plan.sweeps = run->plan_.sweeps;
  // 0 for a new scan; after 37 readings it is 37, the index of the next one. start stays as it
  // was, so a continued scan keeps its time base.
  plan.first = run->received_;
  std::string payload(reinterpret_cast<const char *>(&plan), sizeof plan);
  // The channels follow the plan, one byte each, in scan order.
  for (int channel : run->plan_.channels) payload += static_cast<char>(channel);
  protocol::Request request;
  request.operation = protocol::scan;
  const std::shared_ptr<Op> op = submit(*run->source_, request, std::move(payload));
  run->start_ = op;
  asio::co_spawn(io_, [this, run, op]() -> asio::awaitable<void> {
    const Result result = co_await op->done.get();
    // Success only means that the scan was taken up; its end comes through onreadings. The
    // comparison with start_ keeps a failed earlier request from ending a scan that has been sent
    // again.
    if (!result.ok && run->start_ == op && scans_.count(run->id_) != 0) endscan(*run, result);
  }, asio::detached);
}

void Instrument::onreadings(const protocol::Readings &header, const protocol::Reading *readings) {
  lastanswer_ = std::chrono::steady_clock::now();
  const auto found = scans_.find(header.scan);
  if (found == scans_.end()) return;  // stopped meanwhile
  // A pointer of its own, because the callback below may stop the scan and so erase it from
  // scans_.
  const std::shared_ptr<ScanRun> run = found->second;
  // The index of the next reading: first 40 with count 8 gives 48, where sendscan resumes with a
  // new worker.
  run->received_ = header.first + header.count;
  if (run->readings_) run->readings_(header.first, readings, header.count);
  // Looked up again, as the callback may have ended the scan already.
  if (header.last != 0 && scans_.count(header.scan) != 0) endscan(*run, Result{true, 0, 0, scpi::noerror, {}});
}

void Instrument::endscan(ScanRun &run, Result result) {
  const auto found = scans_.find(run.id_);
  // The first end wins: done is set once, whichever of stop, failure and last reading comes first.
  if (found == scans_.end()) return;
  // The map may hold the last reference to run, which is still used after the erase.
  const std::shared_ptr<ScanRun> keep = found->second;
  scans_.erase(found);
  run.readings_ = nullptr;
  run.done.set(std::move(result));
}

void Instrument::stopscan(ScanRun &run) {
  if (scans_.count(run.id_) == 0) return;
  // Its request if it still waits; the worker's scan if it was sent (a stop for a scan the
  // worker does not know changes nothing there).
  scheduler_.cancel(*run.source_);
  if (worker_) worker_->stopscan(run.id_);
  // Not ok, yet without an error: this is how a waiter tells a deliberate stop from a failure.
  endscan(run, Result{false, 0, 0, scpi::noerror, "stopped"});
}

void ScanRun::stop() {
  if (instrument_ != nullptr) instrument_->stopscan(*this);
}

asio::awaitable<void> Instrument::identified() {
  while (!identified_) co_await identity_.wait();
}

void Instrument::childexited() {
  if (worker_) worker_->reap();
}

void Instrument::stop(std::function<void()> done) {
  backofftimer_.cancel();
  starttimer_.cancel();
  scheduler_.failqueued(scpi::hardwareerror, "the service is stopping");
  if (!worker_) {
    state_ = State::stopped;
    watchdog_.cancel();
    // Posted, so that done does not run inside stop, before the caller has returned.
    asio::post(io_, std::move(done));
    return;
  }
  // Set before the worker is closed, so that onended sees a wanted end and starts no new worker.
  state_ = State::stopping;
  // Run by way of onended once the worker is gone; the watchdog keeps its timer until then.
  stopped_ = [this, done = std::move(done)] {
    watchdog_.cancel();
    done();
  };
  worker_->close();
  // The start timer serves again as the limit for the stop; onended cancels it when the worker
  // ends in time.
  starttimer_.expires_after(std::chrono::seconds(5));
  starttimer_.async_wait([this](boost::system::error_code ec) {
    if (!ec && worker_) {
      log_("the worker did not end within 5 s of the stop; killing it");
      worker_->kill();
    }
  });
}

}  // namespace service
