// Every export of the library, called the way a host calls it, with the number of system
// calls each call must make: 4 per port access (open, lseek, one-byte transfer, close), so
// 172 for a converter read, 8 for a relay switch, 0 for every answer from constants. The
// benchmark times and counts these cases; the count tests assert them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace exportcalls {

// How a call crosses the boundary: convention, arguments and where the result comes back
// ("word": an integer or an address in EAX; "real": a double in ST(0)).
enum class Shape : uint8_t {
  wordfromint,          // left-to-right or stdcall, one integer
  realfromint,          // left-to-right or stdcall, one integer
  wordfromregister,     // register: the integer in EAX (pead, nsa)
  wordfromtwoints,      // left-to-right: channel, value (sa, sb)
  wordfromtwointsstd,   // stdcall: channel, value (stdsa, stdsb)
  realfromintreal,      // left-to-right: channel, real value (sad)
  realfromintrealstd,   // stdcall: channel, real value (stdsad)
  wordfromregisterpair, // register: the integer in EAX, the address of a real in EDX (psad)
  wordfromnothing,      // no arguments (titre, detail, stdtitre, stddetail)
  realfromreal,         // left-to-right, one real
  wordfromreal,         // left-to-right, one real
  realfromtworeals,     // left-to-right: two reals (sadouble, sbdouble)
};

struct Case {
  std::string label;     // the call as a host writes it: "sb(2, 1)"
  const char *symbol;    // the export called
  const char *family;    // the family the export belongs to
  Shape shape;
  int32_t channel;       // the first argument, as an integer ...
  int32_t value;         // ... and the second
  double realchannel;    // the same two, for the real-argument variants
  double realvalue;
  unsigned systemcalls;  // exactly what one call makes
};

// All 45 exports, each with its supported channels and some it does not support.
const std::vector<Case> &cases();

// Makes `count` calls of the export at `function` with the case's arguments.
void call(const Case &c, void *function, unsigned count);

}  // namespace exportcalls
