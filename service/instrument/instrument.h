// The interface as the service's connections share it: the worker that makes the library
// calls (started, watched, restarted with back-off), the queue in front of it, the service's
// record of the four relays, and the interface's identification texts.
//
// Relays: the library cannot read the latch back, and every switch drives all four lines.
// The service's record is therefore the truth it keeps the lines to. When the service starts,
// its first worker drives all four relays open, so that the record and the lines agree from
// the first moment (as an instrument's power-on state). After a worker restart, the new
// worker drives the lines to the record again: a worker's end never moves a relay, except one
// that the command in progress was switching (that command reports -240 and is undone).
//
// After a worker that ended inside a converter read (its shared page says which call it was
// in), the converters are left in mid-frame and the next read would be wrong: the next worker
// makes one read and discards it before any other request.
//
// Scans run in the worker (worker/loop.h), which makes their readings on their deadlines and
// sends them in batches. A worker's end stops the scan whose reading it was making, with
// -240; the other scans it was making go on in the next worker from their next reading.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/wait.h"
#include "instrument/scheduler.h"
#include "instrument/workerprocess.h"

namespace service {

struct InstrumentSettings {
  WorkerCommand worker;
  std::chrono::milliseconds starttimeout{10000};   // from spawn to the worker's hello
  std::chrono::milliseconds answertimeout{10000};  // for the oldest request in flight
  std::chrono::milliseconds maxbackoff{8000};      // between failed starts
};

// What a scan reads: sweeps of its channels, sweep k due at start + k x interval.
struct ScanPlan {
  std::vector<int> channels;  // in order, not empty
  int64_t start = 0;          // CLOCK_MONOTONIC, nanoseconds
  int64_t interval = 0;       // nanoseconds; 0: sweeps back to back
  uint64_t sweeps = 0;        // 0: endless
};

class Instrument;

// A scan that the worker makes: its readings come in batches, in order, each with its index
// in the scan (reading i is channel i % channels of sweep i / channels).
class ScanRun {
 public:
  using Readings = std::function<void(uint64_t first, const protocol::Reading *readings, size_t count)>;
  explicit ScanRun(asio::any_io_executor executor) : done(executor) {}
  // Set once: ok when its last sweep is made; the error when it cannot go on (the worker
  // ended inside one of its readings, the interface is out of reach); not ok with no error
  // when it was stopped.
  Pending<Result> done;
  // Ends the scan before its next reading; no reading is delivered after this.
  void stop();

 private:
  friend class Instrument;
  Instrument *instrument_ = nullptr;
  Source *source_ = nullptr;  // the connection's scan source, which outlives the scan
  uint32_t id_ = 0;
  ScanPlan plan_;
  Readings readings_;
  uint64_t received_ = 0;  // readings delivered: where the scan goes on in another worker
  bool running_ = false;   // the current worker has taken it up
  std::shared_ptr<Op> start_;
};

class Instrument {
 public:
  Instrument(asio::io_context &io, InstrumentSettings settings, Log log);
  ~Instrument();

  void start();
  // Ends the worker between two calls; `done` runs once it is gone.
  void stop(std::function<void()> done);

  Scheduler &scheduler() { return scheduler_; }
  // Queues a request; while the interface is out of reach it fails at once.
  std::shared_ptr<Op> submit(Source &source, protocol::Request request, std::string payload = {});
  asio::awaitable<Result> call(Source &source, protocol::Request request);
  // Starts a scan in the worker, queued as a request of `source`; `readings` is called with
  // each batch, until `done` is set.
  std::shared_ptr<ScanRun> startscan(Source &source, ScanPlan plan, ScanRun::Readings readings);

  bool relay(int number) const { return relays_[static_cast<size_t>(number)]; }

  // Waits until the first worker has said who it is (or could not start), then the texts.
  asio::awaitable<void> identified();
  const std::string &title() const { return title_; }
  const std::string &detail() const { return detail_; }
  // The library's file and its channels' names, in order, from the worker's first words
  // (none when the library could not be loaded).
  const std::vector<std::pair<std::string, std::string>> &texts() const { return texts_; }

  void childexited();

 private:
  enum class State { starting, ready, down, stopping, stopped };

  void spawn();
  void onhello(const protocol::Hello &hello);
  void onended();
  void godown(scpi::Error error, const std::string &detail);
  void watch();
  void prepare();
  void sendscan(const std::shared_ptr<ScanRun> &run);
  void endscan(ScanRun &run, Result result);
  void onreadings(const protocol::Readings &header, const protocol::Reading *readings);
  void stopscan(ScanRun &run);
  friend class ScanRun;

  asio::io_context &io_;
  InstrumentSettings settings_;
  Log log_;
  Scheduler scheduler_;
  Source own_;  // the instrument's own requests: the discarded read, the relay drive
  std::unique_ptr<WorkerProcess> worker_;
  State state_ = State::stopped;
  std::array<bool, 4> relays_{};
  bool discardread_ = false;
  unsigned failures_ = 0;  // starts that failed in a row
  std::chrono::steady_clock::time_point readysince_;
  asio::steady_timer starttimer_, backofftimer_, watchdog_;
  std::chrono::steady_clock::time_point lastanswer_{};  // the worker's last reply or batch
  std::map<uint32_t, std::shared_ptr<ScanRun>> scans_;  // started and not yet ended
  uint32_t nextscan_ = 1;
  std::string killreason_;
  scpi::Error downerror_ = scpi::noerror;
  std::string downdetail_;
  bool identified_ = false;
  Condition identity_;
  std::string title_, detail_;
  std::vector<std::pair<std::string, std::string>> texts_;
  std::function<void()> stopped_;
  std::unique_ptr<WorkerProcess> ended_;  // the one whose end is being handled
};

}  // namespace service
