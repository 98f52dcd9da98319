#include "recording/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "instrument/instrument.h"
#include "recording/csv.h"
#include "worker/protocol.h"

namespace service {

namespace {

Recorder *current = nullptr;

constexpr int64_t retrydelay = 100000000;  // ns after a failed sample

// An unnamed file in the temporary folder, gone once closed; where the file system cannot
// make one, a named one removed at once.
int temporaryfile(std::string &error) {
  const char *folder = std::getenv("TMPDIR");
  const std::string dir = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = dir + "/tixor-recording.XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) error = "cannot make the recording's file in " + dir + ": " + std::strerror(errno);
  return fd;
}

}  // namespace

Recorder::Recorder(asio::io_context &io, Instrument &instrument, Log log)
    : instrument_(instrument), log_(std::move(log)), source_(instrument.scheduler()), sleeper_(io) {
  current = this;
}

Recorder::~Recorder() {
  if (current == this) current = nullptr;
  stop();
  if (fd_ >= 0) ::close(fd_);
}

Recorder *Recorder::instance() { return current; }

bool Recorder::start(double interval, std::string &error) {
  const int fd = temporaryfile(error);
  if (fd < 0) return false;
  stop();
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  interval_ = interval;
  samples_ = lost_ = 0;
  problem_ = scpi::noerror;
  detail_.clear();
  started_ = time(nullptr);
  if (!append(csvheader)) {
    error = detail_;  // what append() reports
    return false;
  }
  running_ = true;
  const uint64_t generation = ++generation_;
  char text[64];
  std::snprintf(text, sizeof text, "%g s", interval);
  log_("recording both inputs every " + std::string(text));
  asio::co_spawn(sleeper_.get_executor(), run(generation), asio::detached);
  return true;
}

void Recorder::stop() {
  if (!running_) return;
  running_ = false;
  ++generation_;
  sleeper_.cancel();
  // A sample not yet sent to the worker is dropped; one under way ends on its own.
  instrument_.scheduler().cancel(source_);
  log_("recording stopped after " + std::to_string(samples_) + " samples");
}

void Recorder::report(scpi::Error number, const std::string &detail) {
  problem_ = number;
  detail_ = detail;
}

std::string Recorder::problem() const { return scpi::formaterror(problem_, detail_); }

// Rows are written whole, one write each: the file never holds half a row, and a download
// takes the file as it is.
bool Recorder::append(const std::string &row) {
  const off_t before = lseek(fd_, 0, SEEK_END);
  const ssize_t written = ::write(fd_, row.data(), row.size());
  if (written == static_cast<ssize_t>(row.size())) return true;
  const std::string why = written < 0 ? std::strerror(errno) : "the disk is full";
  if (before >= 0 && ftruncate(fd_, before) != 0) {
    // Nothing more to do: the next download may end with part of a row.
  }
  report(scpi::systemerror, "cannot write the recording: " + why + " (the recording stopped)");
  log_("cannot write the recording: " + why);
  running_ = false;
  ++generation_;
  return false;
}

asio::awaitable<void> Recorder::run(uint64_t generation) {
  const int64_t interval = static_cast<int64_t>(interval_ * 1e9 + 0.5);
  auto going = [&] { return running_ && generation_ == generation; };  // not stopped since it began
  const int64_t start = protocol::monotonic();
  int64_t first = 0;  // the time of the first sample's reading: its row's 0
  bool behind = false;
  for (int64_t slot = 0; going();) {
    const int64_t due = start + slot * interval;
    if (protocol::monotonic() < due) {
      sleeper_.expires_at(asio::steady_timer::time_point(std::chrono::nanoseconds(due)));
      boost::system::error_code ignored;
      co_await sleeper_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      if (!going()) break;
    }
    const std::shared_ptr<Op> input0 = instrument_.submit(source_, {0, protocol::readinput, 0, 0});
    const std::shared_ptr<Op> input1 = instrument_.submit(source_, {0, protocol::readinput, 1, 0});
    const Result result0 = co_await input0->done.get();
    const Result result1 = co_await input1->done.get();
    if (!going()) break;
    if (result0.ok && result1.ok) {
      if (samples_ == 0) first = result0.nanoseconds;
      const double seconds = static_cast<double>(result0.nanoseconds - first) / 1e9;
      if (!append(csvrow(seconds, result0.value, result1.value))) break;
      ++samples_;
    } else {
      ++lost_;
      const Result &failed = result0.ok ? result1 : result0;
      report(failed.error != scpi::noerror ? failed.error : scpi::hardwareerror,
             failed.detail + " (" + std::to_string(lost_) + (lost_ == 1 ? " sample" : " samples") + " lost)");
    }
    const int64_t now = protocol::monotonic() - start;
    if (!result0.ok || !result1.ok) {
      // The interface is out of reach, or a worker starts again: the next try comes a
      // little later at the soonest, never in a loop that holds the service.
      const int64_t retry = now + retrydelay;
      slot = interval > 0 ? std::max(slot + 1, (retry + interval - 1) / interval) : slot + 1;
      if (interval == 0) {
        sleeper_.expires_after(std::chrono::nanoseconds(retrydelay));
        boost::system::error_code ignored;
        co_await sleeper_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
    } else {
      // A sample that began more than an interval after it was due: the machine was busy, or
      // sampling is slower than the interval. The next ones are taken at once, at their true
      // times, and that is said once.
      if (interval > 0 && result0.nanoseconds - due > interval && !behind) {
        behind = true;
        char text[160];
        std::snprintf(text, sizeof text,
                      "sampling fell behind its interval of %g s: late samples are taken at once, at their true times",
                      interval_);
        report(scpi::dataquestionable, text);
        log_(std::string("recording: ") + text);
      }
      ++slot;
    }
  }
}

int Recorder::open() const {
  if (fd_ < 0) {
    errno = ENOENT;
    return -1;
  }
  // A description of its own, so that reading it moves nothing of the writer's.
  return ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC);
}

std::string Recorder::filename() const {
  char text[64];
  tm local{};
  localtime_r(&started_, &local);
  std::strftime(text, sizeof text, "tixor-recording-%Y%m%d-%H%M%S.csv", &local);
  return text;
}

}  // namespace service
