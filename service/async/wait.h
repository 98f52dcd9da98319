// Two small waiting primitives for the service's coroutines, on one io_context thread:
// Pending<T>, a value that one side sets once and another awaits, and Condition, which wakes
// every coroutine waiting on it. Both park the waiter on a timer that never expires and wake
// it by cancelling the timer, so that the resumption always runs from the event loop, never
// inside the code that set the value.
#pragma once

#include <optional>

#include "async/asio.h"

namespace service {

class Condition {
 public:
  explicit Condition(asio::any_io_executor executor) : timer_(executor) {
    timer_.expires_at(asio::steady_timer::time_point::max());
  }
  // Wakes every waiter; each checks its own predicate again.
  void notify() { timer_.cancel(); }
  asio::awaitable<void> wait() {
    boost::system::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

 private:
  asio::steady_timer timer_;
};

template <typename T>
class Pending {
 public:
  explicit Pending(asio::any_io_executor executor) : ready_(executor) {}
  void set(T value) {
    if (value_) return;
    value_ = std::move(value);
    ready_.notify();
  }
  bool done() const { return value_.has_value(); }
  asio::awaitable<T> get() {
    while (!value_) co_await ready_.wait();
    co_return *value_;
  }

 private:
  Condition ready_;
  std::optional<T> value_;
};

}  // namespace service
