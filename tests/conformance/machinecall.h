// One call of an export exactly as a host makes it, at the level of the machine, and what the
// call left behind. machinecall.S does the call; the tests fill in a MachineCall and read it.
//
// The call: the argument block is placed so that ESP is `misalign` modulo 16 at the call
// instruction (a Pascal host only keeps 4-byte alignment), the stack words are pushed from
// the last to the first (stack[0] ends up just above the return address), EBX, ESI, EDI and
// EBP are loaded with sentinels, EAX, EDX and ECX with the given values, the x87 control word
// with `controlword`, the direction flag is cleared, and the export is called through its
// address. Afterwards the thunk records ESP, EAX, the four preserved registers, EFLAGS, the
// x87 control word and environment, pops ST(0) into `st0` when `realresult` is set, resets
// the x87 unit and puts the test's own control word back.
#pragma once

#include <cstddef>
#include <cstdint>

struct MachineCall {
  // What the call is given.
  const void *function;
  uint32_t eax, edx, ecx;
  uint32_t words;  // stack words pushed, 0 to 4
  uint32_t stack[4];
  uint32_t misalign;  // ESP modulo 16 at the call instruction
  uint16_t controlword;
  uint16_t unused0;
  uint32_t realresult;  // non-zero: ST(0) is popped into st0 after the call
  uint32_t sentinels[4];  // EBX, ESI, EDI, EBP at the call

  // What the call left behind.
  uint32_t espbefore;  // ESP before the pushes
  uint32_t espatcall;  // ESP at the call instruction
  uint32_t espafter;   // ESP after the return
  uint32_t resulteax;
  uint32_t preserved[4];  // EBX, ESI, EDI, EBP after the return
  uint32_t eflags;
  uint16_t controlwordafter;
  uint16_t unused1;
  uint8_t environment[28];  // fnstenv image: control, status and tag words, ...
  long double st0;          // the popped ST(0), all 80 bits as the callee left them
};

// The offsets that machinecall.S uses.
static_assert(offsetof(MachineCall, function) == 0);
static_assert(offsetof(MachineCall, eax) == 4);
static_assert(offsetof(MachineCall, edx) == 8);
static_assert(offsetof(MachineCall, ecx) == 12);
static_assert(offsetof(MachineCall, words) == 16);
static_assert(offsetof(MachineCall, stack) == 20);
static_assert(offsetof(MachineCall, misalign) == 36);
static_assert(offsetof(MachineCall, controlword) == 40);
static_assert(offsetof(MachineCall, realresult) == 44);
static_assert(offsetof(MachineCall, sentinels) == 48);
static_assert(offsetof(MachineCall, espbefore) == 64);
static_assert(offsetof(MachineCall, espatcall) == 68);
static_assert(offsetof(MachineCall, espafter) == 72);
static_assert(offsetof(MachineCall, resulteax) == 76);
static_assert(offsetof(MachineCall, preserved) == 80);
static_assert(offsetof(MachineCall, eflags) == 96);
static_assert(offsetof(MachineCall, controlwordafter) == 100);
static_assert(offsetof(MachineCall, environment) == 104);
static_assert(offsetof(MachineCall, st0) == 132);

extern "C" void machinecall(MachineCall *call);

// x87 control words: all exceptions masked, 64-bit precision, and the rounding control.
constexpr uint16_t nearest = 0x037F;  // the setting a Linux process starts with
constexpr uint16_t downward = 0x077F;
constexpr uint16_t upward = 0x0B7F;
constexpr uint16_t towardzero = 0x0F7F;
// What a Free Pascal program runs with: invalid operation, zero divide and overflow unmasked.
constexpr uint16_t pascaldefault = 0x1372;

// The values in the x87 register stack according to the tag word of the environment.
inline int x87depth(const MachineCall &call) {
  const unsigned tags = call.environment[8] | (call.environment[9] << 8);
  int depth = 0;
  for (int slot = 0; slot < 8; ++slot) depth += ((tags >> (2 * slot)) & 3) != 3;
  return depth;
}

inline uint16_t x87status(const MachineCall &call) {
  return static_cast<uint16_t>(call.environment[4] | (call.environment[5] << 8));
}

constexpr uint32_t directionflag = 1u << 10;
