// The function pointer types of the 45 exports, with the conventions of the export boundary,
// as a host declares them. The tests and the benchmark keep their own declarations, apart
// from the host headers, so that a fault in lxtixor.h cannot hide the same fault here.
// exports.h looks all 45 up in a loaded library.
//
// Left-to-right functions take their first argument pushed first, which is the stack image
// of stdcall with the parameter list reversed: their pointer types list the last argument
// first. The register convention is regparm(3): EAX, EDX, ECX, nothing on the stack.
#pragma once

#include <cstdint>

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

}  // namespace testhost
