// A second translation unit of the C++ host, including the header without the short macros,
// as a C++ wrapper with member functions named like the exports would: the five names are
// then free for members, and the wrappers lxtixor_NAME still make the table-order call. It
// also shows that two translation units with the header's inline wrappers link together.
#define LXTIXOR_NO_MACROS
#include "lxtixor.h"

#if defined(sa) || defined(sad) || defined(sb) || defined(sadouble) || defined(sbdouble)
#error "LXTIXOR_NO_MACROS left a short macro defined"
#endif

namespace {

struct Relays {
  int32_t sb(int32_t relay, int32_t value) const { return lxtixor_sb(relay, value); }
  double sbdouble(double relay, double value) const { return lxtixor_sbdouble(relay, value); }
};

}  // namespace

int nomacros_check() {
  const Relays relays;
  return relays.sb(0, 1) == 1 && rsb(0) == 1 && relays.sbdouble(0.0, 0.0) == 0.0 && rsb(0) == 0;
}
