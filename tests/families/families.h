// The measuring and switching families as a host sees them: function pointer types with the
// conventions of the exports, and the seventeen exports looked up in a loaded library.
//
// Left-to-right functions of two arguments push the first argument first, which is the stack
// image of stdcall with the parameters reversed: their pointer types list the second argument
// first. The wrappers of Families take the arguments in the host's order, so that the reversal
// is written down once, here.
#pragma once

#include <cstdint>

#include "host.h"

namespace families {

#define FAMILIES_LEFTTORIGHT __attribute__((stdcall))
#define FAMILIES_REGISTER __attribute__((regparm(3)))

using IntOfChannel = int32_t(FAMILIES_LEFTTORIGHT *)(int32_t channel);
using TextOfChannel = const char *(FAMILIES_LEFTTORIGHT *)(int32_t channel);
using RealOfChannel = double(FAMILIES_LEFTTORIGHT *)(int32_t channel);
using IntOfChannelValue = int32_t(FAMILIES_LEFTTORIGHT *)(int32_t value, int32_t channel);  // reversed
using RealOfChannelReal = double(FAMILIES_LEFTTORIGHT *)(double value, int32_t channel);    // reversed
using StoreOfChannel = const double *(FAMILIES_REGISTER *)(int32_t channel);
using StoreOfChannelAddress = const double *(FAMILIES_REGISTER *)(int32_t channel, const double *value);
// nsa takes the 16 bits of AX; call it through callnsa to choose the upper half of EAX.
using TextOfShort = const char *(FAMILIES_REGISTER *)(int16_t channel);

// Calls nsa with exactly `eax` in EAX, upper half included.
inline const char *callnsa(TextOfShort nsa, uint32_t eax) {
  const char *result;
  asm volatile("call *%[function]"
               : "=a"(result)
               : "a"(eax), [function] "r"(nsa)
               : "ecx", "edx", "memory", "cc");
  return result;
}

struct Families {
  explicit Families(const testhost::Library &library)
      : ea(library.function<IntOfChannel>("ea")),
        nea(library.function<TextOfChannel>("nea")),
        ead(library.function<RealOfChannel>("ead")),
        nead(library.function<TextOfChannel>("nead")),
        pead(library.function<StoreOfChannel>("pead")),
        nsad(library.function<TextOfChannel>("nsad")),
        rsa(library.function<IntOfChannel>("rsa")),
        rsad(library.function<RealOfChannel>("rsad")),
        psad(library.function<StoreOfChannelAddress>("psad")),
        eb(library.function<IntOfChannel>("eb")),
        neb(library.function<TextOfChannel>("neb")),
        nsb(library.function<TextOfChannel>("nsb")),
        rsb(library.function<IntOfChannel>("rsb")),
        sa_(library.function<IntOfChannelValue>("sa")),
        nsa_(library.function<TextOfShort>("nsa")),
        sad_(library.function<RealOfChannelReal>("sad")),
        sb_(library.function<IntOfChannelValue>("sb")) {}

  IntOfChannel ea;
  TextOfChannel nea;
  RealOfChannel ead;
  TextOfChannel nead;
  StoreOfChannel pead;
  TextOfChannel nsad;
  IntOfChannel rsa;
  RealOfChannel rsad;
  StoreOfChannelAddress psad;
  IntOfChannel eb;
  TextOfChannel neb;
  TextOfChannel nsb;
  IntOfChannel rsb;

  int32_t sa(int32_t channel, int32_t value) const { return sa_(value, channel); }
  double sad(int32_t channel, double value) const { return sad_(value, channel); }
  int32_t sb(int32_t relay, int32_t value) const { return sb_(value, relay); }
  // The whole of EAX, as a host that leaves garbage in the upper half passes it.
  const char *nsa(uint32_t eax) const { return callnsa(nsa_, eax); }

 private:
  IntOfChannelValue sa_;
  TextOfShort nsa_;
  RealOfChannelReal sad_;
  IntOfChannelValue sb_;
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
