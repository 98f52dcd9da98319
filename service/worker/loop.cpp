/*
 * One thread moves all the work: take drains the channel into queue_ and marks stops, serve
 * answers a queued request or turns it into an entry of scans_, read adds one reading to a scan's
 * batch, and send writes that batch to the channel. Every library call goes through call, which
 * keeps the shared page in step. Scans are marked over wherever they end but erased only in run,
 * at the top of a round. A false or negative result from take, serve, read or wait makes run
 * return.
 */
#include "worker/loop.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace service {

namespace {

// How long the worker spins on its channel after a request before it sleeps: the next
// request of a client that queries in a loop comes within this.
constexpr int64_t spin = 200000;

}  // namespace

WorkerLoop::WorkerLoop(int channel, const lxtixor::Exports &library, protocol::Activity &activity)
    : channel_(channel), library_(library), activity_(activity), packet_(protocol::largestpacket) {}

int64_t WorkerLoop::Scan::due() const {
  // The division gives the sweep, so its channels share one deadline: with 2 channels, readings 4
  // and 5 are both due at start + 2 x interval. accept refuses a plan without channels, which
  // keeps the divisor above zero.
  return protocol::sweepdue(plan.start, plan.interval, next / channels.size());
}

bool WorkerLoop::accept(const unsigned char *packet, size_t length) {
  const uint8_t kind = length > protocol::kindoffset ? packet[protocol::kindoffset] : 0;
  if (kind == protocol::stop && length == sizeof(protocol::Stop)) {
    protocol::Stop stop;
    std::memcpy(&stop, packet, sizeof stop);
    // Only marked, since run may be walking scans_ when take brings this in. A queued scan
    // likewise stays in the queue, so that its reply keeps its place in the order.
    for (Scan &scan : scans_) scan.over = scan.over || scan.plan.scan == stop.scan;
    for (Waiting &waiting : queue_) {
      waiting.cancelled = waiting.cancelled || (waiting.request.operation == protocol::scan && waiting.plan.scan == stop.scan);
    }
    return true;
  }
  if (kind != protocol::request || length < sizeof(protocol::Request)) return false;
  Waiting waiting;
  std::memcpy(&waiting.request, packet, sizeof waiting.request);
  if (waiting.request.operation == protocol::scan) {
    if (length < sizeof(protocol::Request) + sizeof(protocol::Plan)) return false;
    std::memcpy(&waiting.plan, packet + sizeof(protocol::Request), sizeof waiting.plan);
    const unsigned char *channels = packet + sizeof(protocol::Request) + sizeof(protocol::Plan);
    // The length must match the channel count exactly, so the copy below cannot run past the
    // packet.
    if (waiting.plan.channels == 0 || length != sizeof(protocol::Request) + sizeof(protocol::Plan) + waiting.plan.channels) {
      return false;
    }
    waiting.channels.assign(channels, channels + waiting.plan.channels);
  } else if (length != sizeof(protocol::Request)) {
    return false;
  }
  queue_.push_back(std::move(waiting));
  return true;
}

int WorkerLoop::take() {
  int taken = 0;
  for (;;) {
    const ssize_t got = recv(channel_, packet_.data(), packet_.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return taken;
    // The supervisor closed the channel or is gone; a malformed packet ends the worker too.
    if (got <= 0 || !accept(packet_.data(), static_cast<size_t>(got))) return -1;
    ++taken;
  }
}

bool WorkerLoop::wait(int64_t until) {
  // The spin ends at the earlier of spinuntil_ and the deadline; a negative deadline counts as
  // infinitely far.
  while (protocol::monotonic() < std::min(spinuntil_, until < 0 ? INT64_MAX : until)) {
    const int taken = take();
    if (taken != 0) return taken > 0;
  }
  pollfd channel{channel_, POLLIN, 0};
  timespec timeout{};
  if (until >= 0) {
    const int64_t left = until - protocol::monotonic();
    if (left <= 0) return true;
    timeout.tv_sec = static_cast<time_t>(left / 1000000000);
    timeout.tv_nsec = static_cast<long>(left % 1000000000);
  }
  // A signal (a stop request) ends the wait too.
  ppoll(&channel, 1, until >= 0 ? &timeout : nullptr, nullptr);
  return take() >= 0;
}

int WorkerLoop::call(uint8_t operation, int first, int second, uint32_t tag, uint32_t scan, int64_t &when) {
  when = protocol::monotonic();
  activity_.since.store(when, std::memory_order_relaxed);
  activity_.tag.store(tag, std::memory_order_relaxed);
  activity_.scan.store(scan, std::memory_order_relaxed);
  // Stored last, with release order: whoever loads this operation with acquire also sees the time,
  // tag and scan stored before it.
  activity_.call.store(operation, std::memory_order_release);
  // An operation the switch does not know is answered with this value, without a library call.
  int value = lxtixor::unavailable;
  switch (operation) {
    case protocol::readinput:
    case protocol::action:
      value = library_.ea(first);
      break;
    case protocol::setrelay:
      value = library_.sb(second, first);  // raw sb takes (value, relay)
      break;
    default:
      break;
  }
  activity_.call.store(0, std::memory_order_release);
  return value;
}

bool WorkerLoop::serve(const Waiting &waiting) {
  const protocol::Request &request = waiting.request;
  protocol::Reply reply;
  reply.tag = request.tag;
  if (request.operation == protocol::scan) {
    if (!waiting.cancelled) {
      Scan scan;
      scan.plan = waiting.plan;
      scan.channels = waiting.channels;
      scan.next = waiting.plan.first;
      // With 3 sweeps of 2 channels the end is 6; a plan that resumes at first = 6 has nothing
      // left, so it is answered but not run.
      scan.end = waiting.plan.sweeps == 0 ? UINT64_MAX : waiting.plan.sweeps * waiting.channels.size();
      if (scan.next < scan.end) scans_.push_back(std::move(scan));
    }
    reply.nanoseconds = protocol::monotonic();
  } else {
    reply.value = call(request.operation, request.first, request.second, request.tag, 0, reply.nanoseconds);
  }
  // Counted from after the call, so a slow call does not use up the 200 us of spinning.
  spinuntil_ = protocol::monotonic() + spin;
  return ::send(channel_, &reply, sizeof reply, MSG_NOSIGNAL) == sizeof reply;
}

bool WorkerLoop::read(Scan &scan) {
  const size_t channels = scan.channels.size();
  int64_t when = 0;
  const int value = call(protocol::readinput, scan.channels[scan.next % channels], 0, 0, scan.plan.scan, when);
  if (scan.batch.empty()) scan.batchfirst = scan.next;
  scan.batch.push_back({when, value, 0});
  ++scan.next;
  const bool last = scan.next >= scan.end;
  // With readings 1 ms apart, the fifth is 4 ms after the first, which is no longer below
  // batchwait, so those five go out together. The age is checked only when a reading is added;
  // flushall covers a scan that is waiting for its next deadline.
  if (!last && scan.batch.size() < protocol::batchsize && when - scan.batch.front().nanoseconds < protocol::batchwait) {
    return true;
  }
  scan.over = last;
  return send(scan, last);
}

bool WorkerLoop::send(Scan &scan, bool last) {
  protocol::Readings header;
  header.last = last ? 1 : 0;
  header.count = static_cast<uint16_t>(scan.batch.size());
  header.scan = scan.plan.scan;
  header.first = scan.batchfirst;
  const size_t length = sizeof header + scan.batch.size() * sizeof(protocol::Reading);
  // The receive buffer can be reused here because accept has copied what it needs out of it before
  // take goes on.
  std::memcpy(packet_.data(), &header, sizeof header);
  std::memcpy(packet_.data() + sizeof header, scan.batch.data(), scan.batch.size() * sizeof(protocol::Reading));
  scan.batch.clear();
  return ::send(channel_, packet_.data(), length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

void WorkerLoop::flushall() {
  for (Scan &scan : scans_) {
    // A stopped scan's unsent readings are dropped here, while a finished scan has already sent
    // its own. At exit from inside a call the batches are whole, since read appends only after the
    // call returns.
    if (!scan.over && !scan.batch.empty()) send(scan, false);
  }
}

void WorkerLoop::run(const volatile sig_atomic_t &stop) {
  while (!stop && take() >= 0) {
    std::erase_if(scans_, [](const Scan &scan) { return scan.over; });
    bool worked = false;
    // The requests' turn: as many as there are sources waiting for theirs.
    const unsigned turns = queue_.empty() ? 0u : std::max<unsigned>(1, queue_.front().request.sources);
    for (unsigned served = 0; served < turns && !queue_.empty() && !stop; ++served) {
      // Moved out and popped first, because the take below may append to the queue.
      const Waiting waiting = std::move(queue_.front());
      queue_.pop_front();
      if (!serve(waiting) || take() < 0) return;
      worked = true;
    }
    // Each scan's turn: one reading, when it is due.
    for (size_t i = 0; i < scans_.size() && !stop; ++i) {
      if (scans_[i].over || scans_[i].due() > protocol::monotonic()) continue;
      if (!read(scans_[i]) || take() < 0) return;
      worked = true;
    }
    // Sleeping is considered only after a round that found nothing to do.
    if (worked) continue;
    flushall();
    int64_t until = -1;
    for (const Scan &scan : scans_) {
      // The earliest deadline among the live scans; it stays -1 without any, and wait then sleeps
      // until a message or a signal.
      if (!scan.over) until = until < 0 ? scan.due() : std::min(until, scan.due());
    }
    if (!wait(until)) return;
  }
  flushall();
}

}  // namespace service
