// What the std and double variants add to the base functions: nothing. They return the very
// text addresses of the functions they call, share nea's buffer, and hand a real value that
// they only pass on through without ever loading it into the x87 unit.
#include <gtest/gtest.h>

#include <bit>
#include <dlfcn.h>

#include <cerrno>
#include <csignal>
#include <limits>

#include "child.h"
#include "exportcall.h"

using namespace conformance;

namespace {

// The simulator is powered on before the library is loaded.
struct PowerOn {
  PowerOn() { tixorsim::reset(founddata, count0, count1); }
};

class Variants : public testing::Test {
 protected:

  uint32_t resultof(const ExportCall &exportcall, uint16_t controlword = nearest) {
    SCOPED_TRACE(describe(exportcall));
    const MachineCall machine = call(library, exportcall, controlword);
    verify(exportcall, machine, -1, -1);
    return machine.resulteax;
  }

  PowerOn poweron;
  testhost::Library library;
};

struct SameText {
  ExportCall variant;
  ExportCall base;
};

TEST_F(Variants, ReturnTheVeryTextAddressesOfTheBaseFunctions) {
  const SameText pairs[] = {
      {onstack("stdnead", {2}).gives("RAZ pour impression"), onstack("nead", {2}).gives("RAZ pour impression")},
      {onstack("neadouble", reals({3.0})).gives("R\xE9initialisation"), onstack("nead", {3}).gives("R\xE9initialisation")},
      {onstack("neadouble", reals({9.0})).gives(""), onstack("nead", {9}).gives("")},
      {onstack("stdnsa", {0}).gives("SA fictive"), inregisters("nsa", 0).gives("SA fictive")},
      {onstack("stdnsa", {5}).gives(""), inregisters("nsa", 5).gives("")},
      {onstack("stdnsad", {0}).gives("SA fictive"), onstack("nsad", {0}).gives("SA fictive")},
      {onstack("nsadouble", reals({0.0})).gives("SA fictive"), onstack("nsad", {0}).gives("SA fictive")},
      {onstack("nsadouble", reals({1.0})).gives(""), onstack("nsad", {1}).gives("")},
      {onstack("stdneb", {0}).gives("EB fictive 0"), onstack("neb", {0}).gives("EB fictive 0")},
      {onstack("nebdouble", reals({1.0})).gives("EB fictive 1"), onstack("neb", {1}).gives("EB fictive 1")},
      {onstack("nebdouble", reals({5.0})).gives(""), onstack("neb", {5}).gives("")},
      {onstack("stdnsb", {1}).gives("relais B"), onstack("nsb", {1}).gives("relais B")},
      {onstack("nsbdouble", reals({3.0})).gives("relais D"), onstack("nsb", {3}).gives("relais D")},
      {onstack("stdtitre", {}).gives("TIXOR en LPT1:"), onstack("titre", {}).gives("TIXOR en LPT1:")},
      {onstack("stddetail", {}).gives("so pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005"),
       onstack("detail", {}).gives("so pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005")},
  };
  for (const SameText &pair : pairs) {
    EXPECT_EQ(resultof(pair.variant), resultof(pair.base)) << pair.variant.function << " against " << pair.base.function;
  }
}

TEST_F(Variants, StdneaAndNeaShareOneBuffer) {
  const uint32_t buffer = resultof(onstack("nea", {0}).gives("CAN voie 0"));
  EXPECT_EQ(resultof(onstack("stdnea", {1}).gives("CAN voie 1")), buffer);
  EXPECT_STREQ(reinterpret_cast<const char *>(buffer), "CAN voie 1");
  EXPECT_EQ(resultof(onstack("nea", {2}).gives("RAZ pour impression")), buffer);
  EXPECT_EQ(resultof(onstack("stdnea", {7}).gives("")), buffer);
  EXPECT_STREQ(reinterpret_cast<const char *>(buffer), "");
}

TEST_F(Variants, ReadBackTheRelaysThatTheOtherFormsSwitched) {
  resultof(onstack("sbdouble", reals({1.0, 1.0})).givesreal(101.0));
  resultof(onstack("stdsb", {3, 1}).gives(301));
  resultof(onstack("rsbdouble", reals({1.0})).givesreal(1.0));
  resultof(onstack("rsb", {1}).gives(1));
  resultof(onstack("rsbdouble", reals({2.0})).givesreal(0.0));
  resultof(onstack("stdrsb", {3}).gives(1));
  EXPECT_EQ(tixorsim_dataregister(), (idledata & 0xF0) | 0b1010);
}

// A signalling NaN, whose value the x87 unit would quiet and report as an invalid operation.
constexpr double signallingnan = std::bit_cast<double>(0x7FF0000000000001ull);
const double signallingvalue = signallingnan;

// Free Pascal's control word unmasks the invalid operation: a real value that these
// functions only pass on must come through without a fault. Each call runs in a child so that
// a fault cannot take the test process down.
TEST_F(Variants, PassARealValueOnWithoutLoadingIt) {
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&signallingvalue));
  const ExportCall calls[] = {
      onstack("sadouble", reals({signallingnan, 0.0})).givesreal(0.0),
      onstack("sad", {0x00000001, 0x7FF00000, 0}).givesreal(0.0),
      onstack("stdsad", {0, 0x00000001, 0x7FF00000}).givesreal(0.0),
      inregisters("psad", 0, address).givesaddressof(0.0),
  };
  for (const ExportCall &exportcall : calls) {
    const testhost::ChildResult child = testhost::runchild([&] {
      const MachineCall machine = call(library, exportcall, pascaldefault);
      verify(exportcall, machine, -1, -1);
      if (testing::Test::HasFailure()) _exit(3);
      if (x87status(machine) & 0x01) _exit(4);  // the invalid-operation flag was raised
    });
    EXPECT_TRUE(child.exited) << exportcall.function << " killed by signal " << child.status;
    EXPECT_EQ(child.status, 0) << exportcall.function << ": " << child.output << child.errors;
  }
  EXPECT_EQ(std::bit_cast<uint64_t>(signallingvalue), 0x7FF0000000000001ull);
}

// With the invalid operation unmasked (Free Pascal's default), a NaN argument of a double
// variant is the host's fault to handle: it must be raised as SIGFPE inside the library, at
// the conversion, before the integer that the conversion did not produce is used for
// anything. The library installs no handler; the child installs one that tells where the
// fault was raised, and makes every port access fail so that a use of the garbage integer
// on the port ends the child through the library's failure path instead.
const void *librarybase;
constexpr int faultinlibrary = 40;
constexpr int faultelsewhere = 41;

void reportfault(int, siginfo_t *info, void *) {
  Dl_info where{};
  const bool inlibrary = dladdr(info->si_addr, &where) != 0 && where.dli_fbase == librarybase;
  _exit(inlibrary ? faultinlibrary : faultelsewhere);
}

TEST_F(Variants, RaiseTheHostsFaultAtTheConversionOfANaNWhenItIsUnmasked) {
  Dl_info where{};
  ASSERT_NE(dladdr(library.symbol("ea"), &where), 0);
  librarybase = where.dli_fbase;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ExportCall calls[] = {
      onstack("eadouble", reals({nan})).givesreal(0.0),
      onstack("neadouble", reals({nan})).gives(""),
      onstack("sadouble", reals({1.5, nan})).givesreal(0.0),
      onstack("nsadouble", reals({nan})).gives(""),
      onstack("rsadouble", reals({nan})).givesreal(0.0),
      onstack("ebdouble", reals({nan})).givesreal(0.0),
      onstack("nebdouble", reals({nan})).gives(""),
      onstack("sbdouble", reals({1.0, nan})).givesreal(0.0),
      onstack("sbdouble", reals({nan, 1.0})).givesreal(0.0),
      onstack("nsbdouble", reals({nan})).gives(""),
      onstack("rsbdouble", reals({nan})).givesreal(0.0),
  };
  for (const ExportCall &exportcall : calls) {
    const testhost::ChildResult child = testhost::runchild([&] {
      struct sigaction action {};
      action.sa_sigaction = reportfault;
      action.sa_flags = SA_SIGINFO;
      sigaction(SIGFPE, &action, nullptr);
      tixorsim_failaccess(1, TIXORSIM_OPEN, EIO);
      call(library, exportcall, pascaldefault);
      _exit(2);
    });
    EXPECT_TRUE(child.exited && child.status == faultinlibrary)
        << describe(exportcall) << ": " << (child.exited ? "exit status " : "signal ") << child.status
        << " (" << faultinlibrary << ": SIGFPE in the library, " << faultelsewhere << ": SIGFPE elsewhere, "
        << "2: the call returned, 1: a port access was made)\n" << child.errors;
  }
}

}  // namespace
