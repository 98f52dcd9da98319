// The measuring and switching families as a host sees them: the seventeen base exports of
// the shared table (tests/support/exports.h), looked up in a loaded library. Left-to-right
// functions of two arguments have stdcall pointer types with the parameters reversed; the
// wrappers of Families take the arguments in the host's order, so that the reversal is written
// down once, here.
#pragma once

#include <cstdint>

#include "exports.h"
#include "host.h"

namespace families {

// The seventeen base exports, with the two-argument left-to-right ones and nsa called in the
// host's order: sb(relay, value), and the whole of EAX for nsa.
struct Families : private testhost::Exports {
  explicit Families(const testhost::Library &library) : Exports(library) {}

  using Exports::ea;
  using Exports::nea;
  using Exports::ead;
  using Exports::nead;
  using Exports::pead;
  using Exports::nsad;
  using Exports::rsa;
  using Exports::rsad;
  using Exports::psad;
  using Exports::eb;
  using Exports::neb;
  using Exports::nsb;
  using Exports::rsb;

  int32_t sa(int32_t channel, int32_t value) const { return Exports::sa(value, channel); }
  double sad(int32_t channel, double value) const { return Exports::sad(value, channel); }
  int32_t sb(int32_t relay, int32_t value) const { return Exports::sb(value, relay); }
  // The whole of EAX, as a host that leaves garbage in the upper half passes it.
  const char *nsa(uint32_t eax) const { return testhost::callwitheax(Exports::nsa, eax); }
};

// The simulated interface powered on with the data register at `found` and the converter
// inputs at `count0` and `count1`, then the library loaded (its start-up runs on that port)
// and the trace cleared, so that the trace holds what the test itself causes.
struct Loaded {
  explicit Loaded(int found = 0, unsigned count0 = 0, unsigned count1 = 0)
      : powered((tixorsim::reset(found, count0, count1), true)), api(library) {
    tixorsim_cleartrace();
  }

  bool powered;
  testhost::Library library;
  Families api;
};

}  // namespace families
