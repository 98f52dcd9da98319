/*
 * Takes requests from many sources and sends them to one link in rotation, with at most depth_ of
 * them unanswered. Sending happens in pump() alone, which submit(), open() and answered() call; it
 * moves an op from its source's queue to inflight_, where the op stays until answered() or lost()
 * takes it out. A source stands in turns_ at most once, as listed_ records, and the priority
 * source is served ahead of them.
 */
#include "instrument/scheduler.h"

#include <algorithm>

#include "async/spin.h"

namespace service {

namespace {

// The longest the event loop spins for the worker's answer to a request (a library call takes
// 0.1 to 0.4 ms; a longer one is waited for asleep).
constexpr auto answerspin = std::chrono::milliseconds(2);

}  // namespace

Source::~Source() {
  if (scheduler_ != nullptr) scheduler_->forget(*this);
}

std::shared_ptr<Op> Scheduler::submit(Source &source, protocol::Request request, std::string payload) {
  auto op = std::make_shared<Op>(executor_, request, &source);
  op->payload = std::move(payload);
  source.queue_.push_back(op);
  list(source);
  pump();
  return op;
}

void Scheduler::list(Source &source) {
  if (&source != priority_ && !source.listed_ && !source.queue_.empty()) {
    turns_.push_back(&source);
    source.listed_ = true;
  }
}

// Requests in flight cannot be called back, so they only lose their source: answered() still pops
// them in order, and lost() fails them instead of queueing them again.
void Scheduler::cancel(Source &source) {
  for (const auto &op : source.queue_) {
    op->source = nullptr;
    op->done.set(Result{false, 0, 0, scpi::noerror, "cancelled"});
  }
  source.queue_.clear();
  for (const auto &op : inflight_) {
    if (op->source == &source) op->source = nullptr;
  }
  if (source.listed_) {
    turns_.erase(std::remove(turns_.begin(), turns_.end(), &source), turns_.end());
    source.listed_ = false;
  }
}

// Runs from the source's destructor, so no pointer to it may stay behind in turns_, in an op or in
// priority_, where pump() would follow it.
void Scheduler::forget(Source &source) {
  cancel(source);
  if (priority_ == &source) priority_ = nullptr;
}

void Scheduler::open(Link &link) {
  link_ = &link;
  pump();
}

void Scheduler::close() { link_ = nullptr; }

void Scheduler::pump() {
  while (link_ != nullptr && inflight_.size() < depth_) {
    Source *source = nullptr;
    if (priority_ != nullptr && !priority_->queue_.empty()) {
      source = priority_;
    } else if (!turns_.empty()) {
      source = turns_.front();
      turns_.pop_front();
      source->listed_ = false;
    } else {
      break;
    }
    std::shared_ptr<Op> op = source->queue_.front();
    source->queue_.pop_front();
    list(*source);  // to the back of the round, if it has more
    op->request.tag = nexttag_++;
    if (nexttag_ == 0) nexttag_ = 1;  // 0 is no request
    op->request.sources = static_cast<uint16_t>(std::min<size_t>(turns_.size() + 1, UINT16_MAX));
    op->sent = std::chrono::steady_clock::now();
    inflight_.push_back(op);
    link_->send(op->request, op->payload);
    spin(asio::query(executor_, asio::execution::context)).awaiting(answerspin);
  }
}

void Scheduler::answered(const protocol::Reply &reply) {
  if (inflight_.empty()) return;
  std::shared_ptr<Op> op = inflight_.front();
  inflight_.pop_front();
  if (hook_) hook_(*op, reply);
  op->done.set(Result{true, reply.value, reply.nanoseconds, scpi::noerror, {}});
  // The freed place is filled before the test below, so the spin is told of the answer only when
  // nothing is in flight any more.
  pump();
  if (inflight_.empty()) spin(asio::query(executor_, asio::execution::context)).answered();
}

// With tags 5 (A), 6 (B) and 7 (A) in flight and both queues empty, lost(5) returns 5 and puts
// back 7, then 6, which leaves the turns B, A: the next worker gets 6, then 7. A source that is
// already listed keeps its place.
std::shared_ptr<Op> Scheduler::lost(uint32_t tag) {
  std::shared_ptr<Op> running;
  for (auto op = inflight_.begin(); tag != 0 && op != inflight_.end(); ++op) {
    if ((*op)->request.tag == tag) {
      running = *op;
      inflight_.erase(op);
      break;
    }
  }
  // The rest had not started: back to the front of their sources, in their order.
  while (!inflight_.empty()) {
    std::shared_ptr<Op> op = inflight_.back();
    inflight_.pop_back();
    if (op->source == nullptr) {
      op->done.set(Result{false, 0, 0, scpi::noerror, "cancelled"});
      continue;
    }
    op->source->queue_.push_front(op);
    if (op->source != priority_ && !op->source->listed_) {
      turns_.push_front(op->source);
      op->source->listed_ = true;
    }
  }
  return running;
}

void Scheduler::failqueued(scpi::Error error, const std::string &detail) {
  // list() keeps the priority source out of turns_, so its queue is emptied separately. Requests
  // in flight are not touched.
  if (priority_ != nullptr) {
    for (const auto &op : priority_->queue_) op->done.set(Result{false, 0, 0, error, detail});
    priority_->queue_.clear();
  }
  while (!turns_.empty()) {
    Source *source = turns_.front();
    turns_.pop_front();
    source->listed_ = false;
    for (const auto &op : source->queue_) op->done.set(Result{false, 0, 0, error, detail});
    source->queue_.clear();
  }
}

}  // namespace service
