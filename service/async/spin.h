// Short spins of the service's event loop. A process that sleeps in epoll_wait takes some
// 10 to 25 us to wake up on this kind of machine (its CPU has gone idle), twice per query: for
// the worker's answer, and for the client's next message. While the worker makes a call for
// a client, and for a moment after a response, run() therefore polls without sleeping. It
// sleeps as before once nothing is expected: an idle service costs no CPU.
#pragma once

#include <algorithm>
#include <chrono>

#include "async/asio.h"

namespace service {

class Spin : public asio::execution_context::service {
 public:
  using clock = std::chrono::steady_clock;
  using key_type = Spin;
  static inline asio::execution_context::id id;

  explicit Spin(asio::execution_context &context) : asio::execution_context::service(context) {}

  // An answer of the worker is expected within `within` (a request was sent), or is not
  // expected any more (nothing is in flight): its response is about to go out.
  void awaiting(clock::duration within) { awaiting_ = clock::now() + within; }
  void answered() { awaiting_ = clock::now() + afterresponse; }
  // A response goes out: the same client's next message usually follows soon.
  void responded() { after_ = clock::now() + afterresponse; }

  bool active() const { return clock::now() < std::max(awaiting_, after_); }

  // Runs `io` until it is stopped, spinning while active().
  static void run(asio::io_context &io) {
    Spin &spin = asio::use_service<Spin>(io);
    while (!io.stopped()) {
      if (spin.active()) {
        io.poll();
      } else {
        io.run_one();
      }
    }
  }

 private:
  static constexpr auto afterresponse = std::chrono::microseconds(150);
  void shutdown() override {}
  clock::time_point awaiting_{}, after_{};
};

inline Spin &spin(asio::execution_context &context) { return asio::use_service<Spin>(context); }

}  // namespace service
