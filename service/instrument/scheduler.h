// The one queue in front of the worker. The worker makes one library call at a time, so a
// converter read's 43 port accesses are never interleaved with another call. Requests come
// from sources (a connection's commands, a connection's scan, the instrument itself) and
// are taken in turn, one request per source per round, so that no source starves another.
// At most `depth` requests are in flight: the next one already waits in the worker's socket
// when the current one is answered, so the worker never idles for a round trip. Each request
// tells the worker how many sources are waiting, which is how it shares its time between
// them and the scans it runs itself (worker/loop.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "async/wait.h"
#include "scpi/errors.h"
#include "worker/protocol.h"

namespace service {

struct Result {
  bool ok = false;
  int value = 0;             // the count, the relay echo, the action's answer
  int64_t nanoseconds = 0;   // CLOCK_MONOTONIC at the library call
  scpi::Error error = scpi::noerror;
  std::string detail;        // why it failed
};

class Source;

struct Op {
  Op(asio::any_io_executor executor, protocol::Request r, Source *s) : request(r), done(executor), source(s) {}
  protocol::Request request;
  std::string payload;  // what follows the request in its packet (a scan's plan)
  Pending<Result> done;
  Source *source;  // null once the source has gone
  std::chrono::steady_clock::time_point sent{};  // when it went to the worker
};

class Scheduler;

// One stream of requests, served in order.
class Source {
 public:
  explicit Source(Scheduler &scheduler) : scheduler_(&scheduler) {}
  ~Source();
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;

 private:
  friend class Scheduler;
  Scheduler *scheduler_;
  std::deque<std::shared_ptr<Op>> queue_;
  bool listed_ = false;
};

// Where the requests go: the worker, or a test's stand-in.
class Link {
 public:
  virtual ~Link() = default;
  virtual void send(const protocol::Request &request, const std::string &payload) = 0;
};

class Scheduler {
 public:
  Scheduler(asio::any_io_executor executor, size_t depth) : executor_(executor), depth_(depth) {}

  // Queues a request; it is sent when its source's turn comes and the link is open.
  std::shared_ptr<Op> submit(Source &source, protocol::Request request, std::string payload = {});
  // The source whose requests go before every other's (the instrument's own, after a
  // worker starts).
  void prioritise(Source &source) { priority_ = &source; }
  // Fails every request of the source that is not yet sent, and forgets the source.
  void cancel(Source &source);

  // The link takes requests (open) or not (closed: requests wait in their queues).
  void open(Link &link);
  void close();

  // The worker's answer to the oldest request in flight.
  void answered(const protocol::Reply &reply);
  // The worker ended inside the call of the request `tag` (0: between calls): that request
  // is returned, if it is in flight; the others go back to the front of their queues, to be
  // sent to the next worker.
  std::shared_ptr<Op> lost(uint32_t tag);
  // Fails every queued request (the interface is out of reach).
  void failqueued(scpi::Error error, const std::string &detail);

  bool idle() const { return inflight_.empty(); }
  const std::shared_ptr<Op> &oldest() const { return inflight_.front(); }
  // Called with every answered request before its waiter resumes.
  void onanswer(std::function<void(const Op &, const protocol::Reply &)> hook) { hook_ = std::move(hook); }

 private:
  friend class Source;
  void pump();
  void list(Source &source);
  void forget(Source &source);

  asio::any_io_executor executor_;
  size_t depth_;
  Link *link_ = nullptr;
  uint32_t nexttag_ = 1;
  Source *priority_ = nullptr;
  std::deque<Source *> turns_;  // sources with queued requests, in the order of their turns
  std::deque<std::shared_ptr<Op>> inflight_;
  std::function<void(const Op &, const protocol::Reply &)> hook_;
};

}  // namespace service
