/*
 * Builds descriptions of export calls, makes them through machinecall and checks the outcome
 * against the calling rules. A description comes from onstack or inregisters, is completed by the
 * chained setters of ExportCall, and is copied by call into a MachineCall, which carries both the
 * inputs and what the call left behind. runandverify takes one case along the whole path. The
 * simulator has to be reset before the library loads, because the start-up already works on the
 * port.
 */
#include "exportcall.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

namespace conformance {

namespace {

// EBX, ESI, EDI and EBP at the call: none of them is a valid address or a GOT pointer, so a
// callee that relied on one of them would fault as well as fail the comparison.
constexpr uint32_t sentinels[4] = {0xEB5E0001, 0x5E510002, 0xED100003, 0xEB900004};

// A Pascal host keeps ESP 4-byte aligned only; 4 modulo 16 is never 16-byte aligned.
constexpr uint32_t pascalmisalign = 4;

std::string hex(uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

}  // namespace

ExportCall onstack(const std::string &function, std::vector<uint32_t> stack) {
  ExportCall exportcall;
  exportcall.function = function;
  // The size is read before the vector is moved from on the next line. Three words give 12 bytes
  // to remove.
  exportcall.removes = static_cast<uint32_t>(4 * stack.size());
  exportcall.stack = std::move(stack);
  return exportcall;
}

ExportCall inregisters(const std::string &function, uint32_t eax, uint32_t edx) {
  ExportCall exportcall;
  exportcall.function = function;
  exportcall.eax = eax;
  exportcall.edx = edx;
  return exportcall;
}

std::vector<uint32_t> reals(std::initializer_list<double> values) {
  std::vector<uint32_t> words;
  for (double value : values) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    // The low word goes in first and so ends up nearest the return address, as a little-endian
    // double lies in memory: 1.0, bits 0x3FF0000000000000, becomes 0x00000000 then 0x3FF00000.
    words.push_back(static_cast<uint32_t>(bits));
    words.push_back(static_cast<uint32_t>(bits >> 32));
  }
  return words;
}

std::string describe(const ExportCall &exportcall) {
  std::ostringstream out;
  out << exportcall.function << " stack [";
  for (size_t i = 0; i < exportcall.stack.size(); ++i) out << (i ? " " : "") << hex(exportcall.stack[i]);
  out << "] eax " << hex(exportcall.eax) << " edx " << hex(exportcall.edx);
  return out.str();
}

MachineCall call(const testhost::Library &library, const ExportCall &exportcall, uint16_t controlword) {
  // Zeroed so that a missing symbol, for which no call is made, leaves espatcall at 0; 0 modulo 16
  // is not 4, and verify then stops at its first check.
  MachineCall machine{};
  machine.function = library.symbol(exportcall.function.c_str());
  machine.eax = exportcall.eax;
  machine.edx = exportcall.edx;
  machine.ecx = exportcall.ecx;
  machine.words = static_cast<uint32_t>(exportcall.stack.size());
  EXPECT_LE(machine.words, 4u);
  std::copy(exportcall.stack.begin(), exportcall.stack.end(), machine.stack);
  machine.misalign = pascalmisalign;
  machine.controlword = controlword;
  machine.realresult = exportcall.result == Result::real;
  std::copy(std::begin(sentinels), std::end(sentinels), machine.sentinels);
  if (machine.function != nullptr) machinecall(&machine);
  return machine;
}

void verify(const ExportCall &exportcall, const MachineCall &machine, int accesses, int dataregister) {
  ASSERT_EQ(machine.espatcall % 16, pascalmisalign);
  EXPECT_EQ(machine.espafter, machine.espatcall + exportcall.removes)
      << "the callee removed " << static_cast<int32_t>(machine.espafter - machine.espatcall) << " bytes";
  // A callee that removes all the pushed words puts ESP back where it was before the pushes. After
  // callerremoves with words on the stack, ESP is still below that point, so the comparison is
  // left out.
  if (exportcall.removes == 4 * exportcall.stack.size()) {
    EXPECT_EQ(machine.espafter, machine.espbefore);
  }
  static const char *const preservednames[4] = {"EBX", "ESI", "EDI", "EBP"};
  for (int r = 0; r < 4; ++r) EXPECT_EQ(machine.preserved[r], sentinels[r]) << preservednames[r] << " changed";
  EXPECT_EQ(machine.eflags & directionflag, 0u) << "direction flag left set";
  EXPECT_EQ(machine.controlwordafter, machine.controlword) << "x87 control word changed";

  const bool real = exportcall.result == Result::real;
  // The environment is recorded before ST(0) is popped, so a real result still counts as one value
  // here.
  EXPECT_EQ(x87depth(machine), real ? 1 : 0) << "values left on the x87 register stack";
  switch (exportcall.result) {
    case Result::integer:
      EXPECT_EQ(static_cast<int32_t>(machine.resulteax), exportcall.integer);
      break;
    case Result::text: {
      const char *text = reinterpret_cast<const char *>(machine.resulteax);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), exportcall.text);
      break;
    }
    case Result::address: {
      const double *value = reinterpret_cast<const double *>(machine.resulteax);
      ASSERT_NE(value, nullptr);
      // Comparing bits tells 0.0 from -0.0, which == would accept as equal.
      EXPECT_EQ(std::bit_cast<uint64_t>(*value), std::bit_cast<uint64_t>(exportcall.real))
          << *value << " behind the address, expected " << exportcall.real;
      break;
    }
    case Result::real: {
      const double value = static_cast<double>(machine.st0);
      // Narrowing and widening back changes a value that has more precision than a double, so this
      // catches an unrounded extended result.
      EXPECT_EQ(static_cast<long double>(value), machine.st0) << "ST(0) carries more than a double";
      EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(exportcall.real))
          << value << " in ST(0), expected " << exportcall.real;
      break;
    }
  }
  if (exportcall.accesses >= 0) {
    EXPECT_EQ(accesses, exportcall.accesses) << "port accesses";
  }
  if (exportcall.dataregister >= 0) {
    EXPECT_EQ(dataregister, exportcall.dataregister) << "data register";
  }
}

void runandverify(const ExportCall &exportcall, uint16_t controlword) {
  SCOPED_TRACE(describe(exportcall));
  tixorsim::reset(founddata, count0, count1);
  testhost::Library library;
  // Taken after the load, so the start-up's own accesses stay out of the difference.
  const unsigned before = tixorsim_accesses();
  const MachineCall machine = call(library, exportcall, controlword);
  ASSERT_NE(machine.function, nullptr);
  verify(exportcall, machine, static_cast<int>(tixorsim_accesses() - before), tixorsim_dataregister());
}

}  // namespace conformance
