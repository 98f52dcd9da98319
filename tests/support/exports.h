// All 45 exports as a host declares them: function pointer types with the conventions of the
// export boundary, looked up in a loaded library. The tests keep their own declarations, apart
// from the host headers, so that a fault in lxtixor.h cannot hide the same fault here.
//
// Left-to-right functions take their first argument pushed first, which is the stack image
// of stdcall with the parameter list reversed: their pointer types list the last argument
// first. The register convention is regparm(3): EAX, EDX, ECX, nothing on the stack.
#pragma once

#include <cstdint>

#include "host.h"

namespace testhost {

#define TESTHOST_STDCALL __attribute__((stdcall))
#define TESTHOST_REGISTER __attribute__((regparm(3)))

using IntOf = int32_t(TESTHOST_STDCALL *)(int32_t channel);
using TextOf = const char *(TESTHOST_STDCALL *)(int32_t channel);
using RealOf = double(TESTHOST_STDCALL *)(int32_t channel);
using IntOfTwo = int32_t(TESTHOST_STDCALL *)(int32_t second, int32_t first);  // left-to-right: reversed
using IntOfTwoStd = int32_t(TESTHOST_STDCALL *)(int32_t first, int32_t second);
using RealOfIntReal = double(TESTHOST_STDCALL *)(double value, int32_t channel);  // left-to-right: reversed
using RealOfIntRealStd = double(TESTHOST_STDCALL *)(int32_t channel, double value);
using StoreOf = const double *(TESTHOST_REGISTER *)(int32_t channel);
using StoreOfAddress = const double *(TESTHOST_REGISTER *)(int32_t channel, const double *value);
using TextOfRegister = const char *(TESTHOST_REGISTER *)(int32_t eax);
using TextOfNothing = const char *(*)();
using RealOfReal = double(TESTHOST_STDCALL *)(double channel);
using TextOfReal = const char *(TESTHOST_STDCALL *)(double channel);
using RealOfTwoReals = double(TESTHOST_STDCALL *)(double second, double first);  // left-to-right: reversed

// Calls a register-convention text function with exactly `eax` in EAX, upper half included,
// as a host that leaves garbage there does.
inline const char *callwitheax(TextOfRegister function, uint32_t eax) {
  const char *result;
  asm volatile("call *%[function]"
               : "=a"(result)
               : "a"(eax), [function] "r"(function)
               : "ecx", "edx", "memory", "cc");
  return result;
}

struct Exports {
  explicit Exports(const testhost::Library &l)
      : ea(l.function<IntOf>("ea")), nea(l.function<TextOf>("nea")), ead(l.function<RealOf>("ead")),
        nead(l.function<TextOf>("nead")), pead(l.function<StoreOf>("pead")), sa(l.function<IntOfTwo>("sa")),
        nsa(l.function<TextOfRegister>("nsa")), sad(l.function<RealOfIntReal>("sad")),
        nsad(l.function<TextOf>("nsad")), rsa(l.function<IntOf>("rsa")), rsad(l.function<RealOf>("rsad")),
        psad(l.function<StoreOfAddress>("psad")), eb(l.function<IntOf>("eb")), neb(l.function<TextOf>("neb")),
        sb(l.function<IntOfTwo>("sb")), nsb(l.function<TextOf>("nsb")), rsb(l.function<IntOf>("rsb")),
        titre(l.function<TextOfNothing>("titre")), detail(l.function<TextOfNothing>("detail")),
        stdea(l.function<IntOf>("stdea")), stdnea(l.function<TextOf>("stdnea")),
        stdead(l.function<RealOf>("stdead")), stdnead(l.function<TextOf>("stdnead")),
        stdsa(l.function<IntOfTwoStd>("stdsa")), stdnsa(l.function<TextOf>("stdnsa")),
        stdsad(l.function<RealOfIntRealStd>("stdsad")), stdnsad(l.function<TextOf>("stdnsad")),
        stdrsad(l.function<RealOf>("stdrsad")), stdeb(l.function<IntOf>("stdeb")),
        stdneb(l.function<TextOf>("stdneb")), stdsb(l.function<IntOfTwoStd>("stdsb")),
        stdnsb(l.function<TextOf>("stdnsb")), stdrsb(l.function<IntOf>("stdrsb")),
        stdtitre(l.function<TextOfNothing>("stdtitre")), stddetail(l.function<TextOfNothing>("stddetail")),
        eadouble(l.function<RealOfReal>("eadouble")), neadouble(l.function<TextOfReal>("neadouble")),
        sadouble(l.function<RealOfTwoReals>("sadouble")), nsadouble(l.function<TextOfReal>("nsadouble")),
        rsadouble(l.function<RealOfReal>("rsadouble")), ebdouble(l.function<RealOfReal>("ebdouble")),
        nebdouble(l.function<TextOfReal>("nebdouble")), sbdouble(l.function<RealOfTwoReals>("sbdouble")),
        nsbdouble(l.function<TextOfReal>("nsbdouble")), rsbdouble(l.function<RealOfReal>("rsbdouble")) {}

  IntOf ea;
  TextOf nea;
  RealOf ead;
  TextOf nead;
  StoreOf pead;
  IntOfTwo sa;
  TextOfRegister nsa;
  RealOfIntReal sad;
  TextOf nsad;
  IntOf rsa;
  RealOf rsad;
  StoreOfAddress psad;
  IntOf eb;
  TextOf neb;
  IntOfTwo sb;
  TextOf nsb;
  IntOf rsb;
  TextOfNothing titre;
  TextOfNothing detail;
  IntOf stdea;
  TextOf stdnea;
  RealOf stdead;
  TextOf stdnead;
  IntOfTwoStd stdsa;
  TextOf stdnsa;
  RealOfIntRealStd stdsad;
  TextOf stdnsad;
  RealOf stdrsad;
  IntOf stdeb;
  TextOf stdneb;
  IntOfTwoStd stdsb;
  TextOf stdnsb;
  IntOf stdrsb;
  TextOfNothing stdtitre;
  TextOfNothing stddetail;
  RealOfReal eadouble;
  TextOfReal neadouble;
  RealOfTwoReals sadouble;
  TextOfReal nsadouble;
  RealOfReal rsadouble;
  RealOfReal ebdouble;
  TextOfReal nebdouble;
  RealOfTwoReals sbdouble;
  TextOfReal nsbdouble;
  RealOfReal rsbdouble;
};

}  // namespace testhost
