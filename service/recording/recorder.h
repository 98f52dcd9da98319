// The service's recording: both inputs sampled at a fixed interval into the CSV that tixor
// record writes (recording/csv.h). It belongs to the service, not to a connection: it goes on
// when the client that started it has gone (a web page closed), until a client stops it
// (RECord:STOP, from the page or any SCPI client). One runs at a time; a new one replaces the
// last. Its rows go to an unnamed temporary file in $TMPDIR (/tmp by default), which ends
// with the service: nothing is left on disk, and the web page downloads it (GET
// /recording.csv) while it runs or after.
//
// Timing as tixor record's: sample k is due k x interval after the start, on the monotonic
// clock; a sample is input 0 then input 1, queued in the recorder's own turn at the worker,
// so that it never starves a client, nor a client it. A sample that is late (the machine was
// busy, or sampling is slower than the interval) is taken at once, right after the one
// before, so that a pause loses no sample; falling more than an interval behind is reported
// once. A sample that fails (the worker ended, the interface is out of reach) is lost and
// counted, and the recording goes on with the next one due a moment later.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "async/asio.h"
#include "instrument/scheduler.h"
#include "instrument/workerprocess.h"
#include "scpi/errors.h"

namespace service {

class Instrument;

class Recorder {
 public:
  Recorder(asio::io_context &io, Instrument &instrument, Log log);
  ~Recorder();
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;

  // The service's recorder while one exists (tixor serve makes one), else null.
  static Recorder *instance();

  // Starts a new recording, dropping the last one; false with the reason (the file cannot
  // be made) in `error`. `interval` in seconds, 0 for samples back to back.
  bool start(double interval, std::string &error);
  // Ends the recording after the sample under way; its rows stay for the download.
  void stop();

  bool running() const { return running_; }
  double interval() const { return interval_; }
  uint64_t samples() const { return samples_; }
  // The last thing that went wrong, as SYSTem:ERRor? words it; 0,"No error" when nothing did.
  std::string problem() const;

  // The CSV as recorded so far, complete rows only: a descriptor of its own, open for
  // reading from the start; -1 when there is no recording (errno set).
  int open() const;
  // The name a download gets: tixor-recording-20260314-091500.csv (the local start time).
  std::string filename() const;

 private:
  asio::awaitable<void> run(uint64_t generation);
  bool append(const std::string &row);
  void report(scpi::Error number, const std::string &detail);

  Instrument &instrument_;
  Log log_;
  Source source_;
  asio::steady_timer sleeper_;
  int fd_ = -1;
  bool running_ = false;
  uint64_t generation_ = 0;
  double interval_ = 0.1;
  uint64_t samples_ = 0, lost_ = 0;
  time_t started_ = 0;
  scpi::Error problem_ = scpi::noerror;
  std::string detail_;
};

}  // namespace service
