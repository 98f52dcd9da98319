// A call of an export described as a host sees it (where the arguments go, what it removes,
// what comes back and what it does on the port), run through machinecall and checked against
// every rule of the export boundary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "machinecall.h"

namespace conformance {

// Converter inputs and data register that every case starts from; the start-up leaves the
// data register at 0xBC (converter lines set, D0-D3 kept from 0x4C).
constexpr int founddata = 0x4C;
constexpr int idledata = 0xBC;
constexpr unsigned count0 = 683;
constexpr unsigned count1 = 341;
constexpr double volts0 = 683 * 5.0 / 1024.0;  // 3.3349609375
constexpr double volts1 = 341 * 5.0 / 1024.0;  // 1.6650390625
constexpr double actionvolts = -3.7939453125;  // -777 scaled like a count
constexpr int readaccesses = 43;               // one run of the converter read

enum class Result { integer, text, address, real };

struct ExportCall {
  std::string function;
  std::vector<uint32_t> stack;  // 32-bit words, the first one nearest the return address
  uint32_t eax = 0xA5A5A5A5, edx = 0x5A5A5A5A, ecx = 0xC3C3C3C3;  // garbage unless arguments
  uint32_t removes = 0;                                          // bytes the callee removes
  Result result = Result::integer;
  int32_t integer = 0;
  std::string text;
  double real = 0.0;      // the real result, or the real behind a returned address
  int accesses = -1;      // port accesses during the call; -1: not checked
  int dataregister = -1;  // the data register after the call; -1: not checked

  ExportCall &gives(int32_t value) { result = Result::integer; integer = value; return *this; }
  ExportCall &gives(const std::string &value) { result = Result::text; text = value; return *this; }
  ExportCall &givesreal(double value) { result = Result::real; real = value; return *this; }
  ExportCall &givesaddressof(double value) { result = Result::address; real = value; return *this; }
  ExportCall &ports(int count) { accesses = count; return *this; }
  ExportCall &leaves(int data) { dataregister = data; return *this; }
  ExportCall &callerremoves() { removes = 0; return *this; }
};

// Left-to-right and stdcall: the given stack image, all of which the callee removes.
ExportCall onstack(const std::string &function, std::vector<uint32_t> stack);
// Register convention: EAX and EDX as given, nothing on the stack.
ExportCall inregisters(const std::string &function, uint32_t eax, uint32_t edx = 0x5A5A5A5A);
// The stack words of reals, each low word first, in the order given (the first nearest the
// return address).
std::vector<uint32_t> reals(std::initializer_list<double> values);

// Calls the export of `library` under the x87 control word `controlword` with the stack
// misaligned to 4 modulo 16, and returns what the call left behind.
MachineCall call(const testhost::Library &library, const ExportCall &exportcall, uint16_t controlword);

// Checks every rule of the boundary and the expected result and effect (gtest assertions).
void verify(const ExportCall &exportcall, const MachineCall &machine, int accesses, int dataregister);

// Powers the simulator on, loads the library, makes the call and verifies it.
void runandverify(const ExportCall &exportcall, uint16_t controlword);

std::string describe(const ExportCall &exportcall);

}  // namespace conformance
