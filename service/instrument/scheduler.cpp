#include "instrument/scheduler.h"

#include <algorithm>

namespace service {

Source::~Source() {
  if (scheduler_ != nullptr) scheduler_->forget(*this);
}

std::shared_ptr<Op> Scheduler::submit(Source &source, protocol::Request request) {
  auto op = std::make_shared<Op>(executor_, request, &source);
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

void Scheduler::cancel(Source &source) {
  for (const auto &op : source.queue_) {
    op->cancelled = true;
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
    op->sent = std::chrono::steady_clock::now();
    inflight_.push_back(op);
    link_->send(op->request);
  }
}

void Scheduler::answered(const protocol::Reply &reply) {
  if (inflight_.empty()) return;
  std::shared_ptr<Op> op = inflight_.front();
  inflight_.pop_front();
  if (hook_) hook_(*op, reply);
  op->done.set(Result{true, reply.value, reply.nanoseconds, scpi::noerror, {}});
  pump();
}

std::shared_ptr<Op> Scheduler::lost() {
  std::shared_ptr<Op> running;
  if (!inflight_.empty()) {
    running = inflight_.front();
    inflight_.pop_front();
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
