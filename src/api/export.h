// How an exported function is declared. Every export of the library (api/exports.h and the
// variants) uses one of the three conventions below, and nothing else crosses the boundary.
//
// Rules every export keeps (hosts rely on them, the conformance test checks them):
// - EBX, ESI, EDI and EBP are preserved, ESP comes back as the convention says, and the
//   direction flag stays clear: plain compiled i386 code does all of this.
// - Results: integers, texts and addresses in EAX with the x87 register stack empty; reals
//   as a `double` return, which the i386 ABI puts in ST(0) as the only value on the stack.
// - The x87 control word is never changed. A C cast from a real to an integer makes the
//   compiler rewrite the control word around the conversion, so there is none in the
//   library: real arguments become integers through api/realconversion.h alone.
// - The stack is only 4-byte aligned on entry (Pascal hosts); the build says so to the
//   compiler (-mincoming-stack-boundary=2) and uses no SSE.
#pragma once

#include <cstdint>

// Visible in the dynamic symbol table; lxtixor.map lists the same names and hides the rest.
// C linkage: the exports are declared and defined inside namespace lxtixor with the rest of
// the library, and their symbols are still the bare names.
#define LX_EXPORT extern "C" __attribute__((visibility("default")))

// Left-to-right convention: the caller pushes the first argument first, so the last one
// lies just above the return address, and the callee removes them. That is exactly the
// stack image of stdcall for the same arguments in reverse order. Such a function is
// therefore declared LX_LEFTTORIGHT and its parameter list is written through
// LX_ARGS(first, second), which reverses it; calls inside the library go through LX_ARGS
// as well, so both read first argument first.
#define LX_LEFTTORIGHT __attribute__((stdcall))
#define LX_ARGS(...) LX_ARGS_PICK(__VA_ARGS__, LX_ARGS_REVERSED2, LX_ARGS_AS_IS)(__VA_ARGS__)
#define LX_ARGS_PICK(one, two, chosen, ...) chosen
#define LX_ARGS_AS_IS(first) first
#define LX_ARGS_REVERSED2(first, second) second, first

// stdcall: the first argument lies just above the return address; the callee removes them.
#define LX_STDCALL __attribute__((stdcall))

// Register convention: first argument in EAX, second in EDX, third in ECX, nothing on the
// stack and so nothing to remove.
#define LX_REGISTER __attribute__((regparm(3)))

// Functions without arguments remove nothing, so every convention calls them alike; they are
// plain C functions.
#define LX_NOARGS

// A real argument that is only handed on, never computed with. Its 8 bytes take the two
// stack slots of a double, but are moved as integers: loading a signalling NaN into the x87
// unit would change its bits and raise the invalid-operation exception in a host that has
// unmasked it.
namespace lxtixor {

struct RealBits {
  uint32_t low;
  uint32_t high;
};
static_assert(sizeof(RealBits) == sizeof(double));

}  // namespace lxtixor
