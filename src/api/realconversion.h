// The one way a real argument becomes an integer in this library.
//
// The real is loaded into the x87 unit and stored with a single fistp to a 64-bit integer, so
// the conversion follows the rounding control that the calling thread has in force (round to
// nearest, halves to even, in a fresh Linux process) and the control word is never touched.
// A NaN, an infinity or a real outside the 64-bit range gives the integer indefinite -2^63
// under the masked invalid-operation exception, whose low 32 bits are 0: channel 0. Where the
// host has unmasked it, the exception is the host's to handle, and the fwait raises it right
// here: fistp stores nothing then, and without the fwait the exception would wait for the next
// x87 instruction, after the unset integer had been used (a port access with a garbage
// channel, a text chosen by it) or even after the return, somewhere in the host.
#pragma once

#include <cstdint>

namespace lxtixor {

// The low 32 bits of the converted real, as a signed integer.
inline int32_t real_to_integer(double real) {
  int64_t converted;
  asm("fistpll %0\n\tfwait" : "=m"(converted) : "t"(real) : "st");
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(converted)));
}

// The low 16 bits of the converted real, zero-extended: 0 to 65535.
inline int32_t real_to_channel16(double real) { return real_to_integer(real) & 0xFFFF; }

}  // namespace lxtixor
