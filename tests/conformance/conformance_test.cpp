// Every export called at the level of the machine, as a host calls it: the stack image or the
// registers of its convention, sentinels in EBX, ESI, EDI and EBP, the stack 4 modulo 16 at
// the call. Each call must remove exactly its bytes, keep the four registers, leave the
// direction flag clear and the x87 control word as it was, leave the x87 stack empty (one
// value for a real result, a double's worth), and give the expected result and port effect.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <set>

#include "exportcall.h"

using namespace conformance;

namespace {

// psad reads its value through EDX; read-only storage shows that it never writes there.
const double onepointfive = 1.5;
uint32_t addressof(const double &value) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&value)); }

// D0-D3 on the data register after the start-up and one relay command.
constexpr int withrelays(int relays) { return (idledata & 0xF0) | relays; }

const std::vector<ExportCall> &exportcalls() {
  static const std::vector<ExportCall> table = {
      // Analog inputs.
      onstack("ea", {0}).gives(count0).ports(readaccesses),
      onstack("ea", {1}).gives(count1).ports(readaccesses),
      onstack("ea", {2}).gives(-777).ports(1).leaves(founddata),
      onstack("ea", {0xFFFFFFFF}).gives(-777).ports(0),
      onstack("nea", {1}).gives("CAN voie 1").ports(0),
      onstack("nea", {7}).gives(""),
      onstack("ead", {0}).givesreal(volts0).ports(readaccesses),
      onstack("ead", {2}).givesreal(actionvolts).ports(1).leaves(founddata),
      onstack("ead", {4}).givesreal(-777.0).ports(0),
      onstack("nead", {0}).gives("E. analogique 0"),
      onstack("nead", {3}).gives("R\xE9initialisation"),
      inregisters("pead", 1).givesaddressof(volts1).ports(readaccesses),
      inregisters("pead", 9).givesaddressof(-777.0).ports(0),
      // Analog outputs: the value lies at +4, the channel above it.
      onstack("sa", {100, 0}).gives(-777).ports(0),
      inregisters("nsa", 0xFFFF0000).gives("SA fictive"),
      inregisters("nsa", 0xABCD0001).gives(""),
      onstack("sad", {0x00000000, 0x3FF80000, 0}).givesreal(0.0).ports(0),
      onstack("nsad", {0}).gives("SA fictive"),
      onstack("nsad", {65536}).gives(""),
      onstack("rsa", {0}).gives(2),
      onstack("rsa", {1}).gives(-777),
      onstack("rsad", {0}).givesreal(2.0),
      onstack("rsad", {0xFFFFFFFF}).givesreal(-777.0),
      inregisters("psad", 3, addressof(onepointfive)).givesaddressof(0.0).ports(0),
      // Binary inputs and relays: the value lies at +4, the relay number above it.
      onstack("eb", {1}).gives(1),
      onstack("eb", {2}).gives(-777),
      onstack("neb", {0}).gives("EB fictive 0"),
      onstack("neb", {2}).gives(""),
      onstack("sb", {1, 2}).gives(201).ports(2).leaves(withrelays(0b0100)),
      onstack("sb", {2, 1}).gives(102).ports(2).leaves(withrelays(0b0000)),
      onstack("sb", {1, 4}).gives(-777).ports(0).leaves(idledata),
      onstack("nsb", {3}).gives("relais D"),
      onstack("rsb", {0}).gives(0),
      onstack("rsb", {4}).gives(-777),
      // No arguments: nothing is removed, also from a caller that pushed a word and removes it.
      onstack("titre", {}).gives("TIXOR en LPT1:").ports(0),
      onstack("titre", {0x12345678}).callerremoves().gives("TIXOR en LPT1:"),
      onstack("detail", {}).gives("so pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005"),
      onstack("detail", {0x12345678}).callerremoves().gives("so pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005"),
      // stdcall: the first argument lies at +4.
      onstack("stdea", {0}).gives(count0).ports(readaccesses),
      onstack("stdea", {3}).gives(-777).ports(2),
      onstack("stdnea", {0}).gives("CAN voie 0"),
      onstack("stdead", {1}).givesreal(volts1).ports(readaccesses),
      onstack("stdnead", {1}).gives("E. analogique 1"),
      onstack("stdsa", {0, 100}).gives(-777),
      onstack("stdnsa", {0x10000}).gives("SA fictive"),
      onstack("stdnsa", {1}).gives(""),
      onstack("stdsad", {0, 0x00000000, 0x3FF80000}).givesreal(0.0),
      onstack("stdnsad", {0}).gives("SA fictive"),
      onstack("stdnsad", {65536}).gives(""),
      onstack("stdrsad", {0}).givesreal(2.0),
      onstack("stdrsad", {1}).givesreal(-777.0),
      onstack("stdeb", {1}).gives(1),
      onstack("stdneb", {1}).gives("EB fictive 1"),
      onstack("stdsb", {2, 1}).gives(201).ports(2).leaves(withrelays(0b0100)),
      onstack("stdsb", {4, 1}).gives(-777).ports(0),
      onstack("stdnsb", {0}).gives("relais A"),
      onstack("stdrsb", {3}).gives(0),
      onstack("stdtitre", {}).gives("TIXOR en LPT1:"),
      onstack("stdtitre", {0x12345678}).callerremoves().gives("TIXOR en LPT1:"),
      onstack("stddetail", {}).gives("so pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005"),
      // Real arguments: 8 bytes each, the value (second argument) nearest the return address.
      onstack("eadouble", reals({0.0})).givesreal(volts0).ports(readaccesses),
      onstack("eadouble", reals({65537.0})).givesreal(volts1).ports(readaccesses),
      onstack("eadouble", reals({1.5})).givesreal(actionvolts).ports(1).leaves(founddata),
      onstack("neadouble", reals({-1.0})).gives(""),
      onstack("neadouble", reals({65536.0})).gives("E. analogique 0"),
      onstack("sadouble", reals({1.5, 0.0})).givesreal(0.0).ports(0),
      onstack("nsadouble", reals({0.0})).gives("SA fictive"),
      onstack("nsadouble", reals({65536.0})).gives(""),
      onstack("rsadouble", reals({0.5})).givesreal(2.0),
      onstack("rsadouble", reals({1.5})).givesreal(-777.0),
      onstack("ebdouble", reals({1.0})).givesreal(1.0),
      onstack("ebdouble", reals({65537.0})).givesreal(-777.0),
      onstack("ebdouble", reals({4294967297.0})).givesreal(1.0),
      onstack("nebdouble", reals({1.0})).gives("EB fictive 1"),
      onstack("sbdouble", reals({1.0, 2.5})).givesreal(201.0).ports(2).leaves(withrelays(0b0100)),
      onstack("sbdouble", reals({1.0, 3.5})).givesreal(-777.0).ports(0).leaves(idledata),
      onstack("nsbdouble", reals({2.0})).gives("relais C"),
      onstack("rsbdouble", reals({0.0})).givesreal(0.0),
      onstack("rsbdouble", reals({4.0})).givesreal(-777.0),
  };
  return table;
}

class EveryExport : public testing::TestWithParam<std::tuple<size_t, uint16_t>> {};

// Under the control word a Linux process starts with, and under Free Pascal's, where an
// invalid operation, a zero divide or an overflow inside the library would raise.
TEST_P(EveryExport, KeepsTheBoundaryRulesAndGivesItsResult) {
  const auto [index, controlword] = GetParam();
  runandverify(exportcalls()[index], controlword);
}

std::string callname(const testing::TestParamInfo<EveryExport::ParamType> &info) {
  const size_t index = std::get<0>(info.param);
  const char *control = std::get<1>(info.param) == nearest ? "_linuxcw" : "_pascalcw";
  return exportcalls()[index].function + "_" + std::to_string(index) + control;
}

INSTANTIATE_TEST_SUITE_P(Calls, EveryExport,
                         testing::Combine(testing::Range<size_t>(0, exportcalls().size()),
                                          testing::Values(nearest, pascaldefault)),
                         callname);

// The table must reach every name the library exports.
TEST(EveryExport, TableCoversAllExportsOfTheVersionScript) {
  std::ifstream map(LXTIXOR_MAP);
  ASSERT_TRUE(map) << LXTIXOR_MAP;
  std::string script((std::istreambuf_iterator<char>(map)), std::istreambuf_iterator<char>());
  const std::string global = script.substr(script.find("global:"), script.find("local:") - script.find("global:"));
  std::set<std::string> exported;
  const std::regex name("([a-z]+);");
  for (auto it = std::sregex_iterator(global.begin(), global.end(), name); it != std::sregex_iterator(); ++it) {
    exported.insert((*it)[1]);
  }
  std::set<std::string> called;
  for (const ExportCall &exportcall : exportcalls()) called.insert(exportcall.function);
  EXPECT_EQ(exported.size(), 45u);
  EXPECT_EQ(called, exported);
}

// The real-to-integer conversion of the double family under each rounding control, seen
// through what reached the base function.
struct Conversion {
  double real;
  int32_t handed[4];  // the 32-bit integer handed on: to nearest, downward, upward, toward zero
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr int32_t minimum32 = std::numeric_limits<int32_t>::min();

const Conversion conversions[] = {
    {0.5, {0, 0, 1, 0}},
    {1.5, {2, 1, 2, 1}},
    {2.5, {2, 2, 3, 2}},
    {-0.5, {0, -1, 0, 0}},
    {-1.5, {-2, -2, -1, -1}},
    {-2.5, {-2, -3, -2, -2}},
    {2147483648.0, {minimum32, minimum32, minimum32, minimum32}},  // 2^31
    {4294967297.0, {1, 1, 1, 1}},                                  // 2^32 + 1
    {4294967296.5, {0, 0, 1, 0}},
    {-4294967295.0, {1, 1, 1, 1}},  // -2^32 + 1
    {65536.0, {65536, 65536, 65536, 65536}},
    {65537.0, {65537, 65537, 65537, 65537}},
    {65538.0, {65538, 65538, 65538, 65538}},
    {65537.5, {65538, 65537, 65538, 65537}},
    // Invalid operations, masked: the integer indefinite -2^63, whose low 32 bits are 0.
    {1e19, {0, 0, 0, 0}},
    {nan, {0, 0, 0, 0}},
    {infinity, {0, 0, 0, 0}},
    {-infinity, {0, 0, 0, 0}},
};

constexpr uint16_t roundingmodes[4] = {nearest, downward, upward, towardzero};

ExportCall textcall(const char *function, double real, const char *text) {
  return onstack(function, reals({real})).gives(text).ports(0);
}

const char *listed(int32_t index, std::initializer_list<const char *> names) {
  return index >= 0 && static_cast<size_t>(index) < names.size() ? names.begin()[index] : "";
}

// Each function of the double family with `real` as the argument converted, and what the base
// function answers to the integer `n` that the conversion must hand on.
std::vector<ExportCall> doublecalls(double real, int32_t n) {
  const int32_t n16 = n & 0xFFFF;
  const bool relay = n >= 0 && n <= 3;
  ExportCall measure = onstack("eadouble", reals({real}));
  switch (n16) {
    case 0: measure.givesreal(volts0).ports(readaccesses); break;
    case 1: measure.givesreal(volts1).ports(readaccesses); break;
    case 2: measure.givesreal(actionvolts).ports(1).leaves(founddata); break;
    case 3: measure.givesreal(actionvolts).ports(2).leaves(idledata); break;
    default: measure.givesreal(-777.0).ports(0); break;
  }
  ExportCall switchrelay = onstack("sbdouble", reals({1.0, real}));
  if (relay) {
    switchrelay.givesreal(n * 100 + 1).ports(2).leaves(withrelays(1 << n));
  } else {
    switchrelay.givesreal(-777.0).ports(0).leaves(idledata);
  }
  // The value converted: relay 2 gets 200 + n (wrapping) and is on only for n = 1.
  const int32_t echoed = static_cast<int32_t>(200u + static_cast<uint32_t>(n));
  return {
      measure,
      textcall("neadouble", real, listed(n16, {"E. analogique 0", "E. analogique 1", "RAZ pour impression", "R\xE9initialisation"})),
      onstack("sadouble", reals({1.5, real})).givesreal(0.0).ports(0),
      textcall("nsadouble", real, n == 0 ? "SA fictive" : ""),
      onstack("rsadouble", reals({real})).givesreal(n == 0 ? 2.0 : -777.0),
      onstack("ebdouble", reals({real})).givesreal(n == 0 || n == 1 ? n : -777.0),
      textcall("nebdouble", real, listed(n, {"EB fictive 0", "EB fictive 1"})),
      switchrelay,
      onstack("sbdouble", reals({real, 2.0})).givesreal(echoed).ports(2).leaves(withrelays(n == 1 ? 0b0100 : 0)),
      textcall("nsbdouble", real, listed(n, {"relais A", "relais B", "relais C", "relais D"})),
      onstack("rsbdouble", reals({real})).givesreal(relay ? 0.0 : -777.0),
  };
}

class RealConversion : public testing::TestWithParam<std::tuple<Conversion, int>> {};

TEST_P(RealConversion, HandsOnTheIntegerOfTheCallersRoundingControl) {
  const auto [conversion, mode] = GetParam();
  for (const ExportCall &exportcall : doublecalls(conversion.real, conversion.handed[mode])) {
    runandverify(exportcall, roundingmodes[mode]);
  }
}

std::string conversionname(const testing::TestParamInfo<RealConversion::ParamType> &info) {
  static const char *const modes[4] = {"nearest", "downward", "upward", "towardzero"};
  std::string value = std::to_string(std::get<0>(info.param).real);
  for (char &c : value) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return "value" + std::to_string(info.index / 4) + "_" + value + "_" + modes[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Modes, RealConversion,
                         testing::Combine(testing::ValuesIn(conversions), testing::Range(0, 4)), conversionname);

}  // namespace
