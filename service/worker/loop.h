// The worker's work once the library is loaded: the supervisor's requests in the order they
// come, and the scans, each of which makes its readings on its own absolute deadlines and
// sends them back in batches (worker/protocol.h).
//
// Turns: a round serves the waiting requests, as many as the supervisor says sources are
// waiting (at least one), then makes one reading of each scan that is due. So a scan at full
// speed has the share of one client, and another connection's ROUTe:CLOSe waits for a few
// readings at most. Before each call the worker takes in what the supervisor has sent (a
// stop ends a scan before its next reading). It writes the call it is in to the shared page
// before the call and clears it after, so that the supervisor knows what a worker that
// ended was doing.
//
// Idle: it sends every batch it holds, then waits for the next message or the next reading
// due, spinning on the channel for a moment after a request first, since another request
// usually follows within a round trip of the supervisor (a wake-up saved is some 10 us here).
#pragma once

#include <signal.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "lxtixor.hpp"
#include "worker/protocol.h"

namespace service {

class WorkerLoop {
 public:
  WorkerLoop(int channel, const lxtixor::Exports &library, protocol::Activity &activity);
  // Runs until the channel closes (or a packet on it is malformed) or `stop` is set (by a
  // signal); a call under way always ends first.
  void run(const volatile sig_atomic_t &stop);
  // Sends every reading made and not yet sent (at exit too: a port failure ends the process
  // inside a call, and the readings before it are good).
  void flushall();

 private:
  struct Waiting {
    protocol::Request request;
    protocol::Plan plan;
    std::vector<int8_t> channels;
    bool cancelled = false;  // a scan stopped before it began: answered, never run
  };
  struct Scan {
    protocol::Plan plan;
    std::vector<int8_t> channels;
    uint64_t next = 0, end = 0;  // the next reading to make; one past the last
    std::vector<protocol::Reading> batch;
    uint64_t batchfirst = 0;
    bool over = false;  // stopped, or its last reading sent: dropped at the next round
    int64_t due() const;
  };

  // Takes in what the channel holds, without waiting: how many packets, or -1 once the
  // channel has ended.
  int take();
  // Waits for a message, or until `until` (CLOCK_MONOTONIC ns; -1: no end). False once the
  // channel has ended.
  bool wait(int64_t until);
  bool accept(const unsigned char *packet, size_t length);
  bool serve(const Waiting &waiting);
  bool read(Scan &scan);
  bool send(Scan &scan, bool last);
  int call(uint8_t operation, int first, int second, uint32_t tag, uint32_t scan, int64_t &when);

  int channel_;
  const lxtixor::Exports &library_;
  protocol::Activity &activity_;
  std::deque<Waiting> queue_;
  std::vector<Scan> scans_;
  std::vector<unsigned char> packet_;
  int64_t spinuntil_ = 0;
};

}  // namespace service
