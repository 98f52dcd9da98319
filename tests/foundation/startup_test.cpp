// The load: the start-up's traffic on the port, what unloading leaves alone, a load that
// fails for want of the device, and the x87 unit of the loading thread.
#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "exitprobe.h"
#include "exporttypes.h"
#include "host.h"
#include "program.h"
#include "reports.h"

using testhost::ChildResult;
using tixorsim::Transfer;

namespace {

using testhost::IntOf;
using testhost::IntOfTwo;
using Title = const char *(*)();

struct Found {
  int found;
  int written;
};

class StartupTraffic : public testing::TestWithParam<Found> {};

TEST_P(StartupTraffic, ReadsTheDataRegisterOnceAndWritesTheInitialLevels) {
  tixorsim::reset(GetParam().found);
  testhost::Library library;
  const std::vector<Transfer> expected = {{false, 888, GetParam().found}, {true, 888, GetParam().written}};
  EXPECT_EQ(tixorsim::transfers(), expected);
  EXPECT_EQ(tixorsim_accesses(), 2u);
  EXPECT_EQ(tixorsim_openports(), 0);
}

INSTANTIATE_TEST_SUITE_P(FoundValues, StartupTraffic,
                         testing::Values(Found{0x00, 0xB0}, Found{0xFF, 0xBF}, Found{0x4C, 0xBC}, Found{0x30, 0xB0}));

TEST(Unload, LeavesTheLinesAndRelaysAsTheLastCallLeftThem) {
  tixorsim::reset(0x4C, 100, 200);
  {
    testhost::Library library;
    ASSERT_EQ(library.function<IntOf>("ea")(0), 100);
    library.function<IntOfTwo>("sb")(1, 2);  // relay 2 on
    ASSERT_EQ(tixorsim_dataregister(), 0x74);
    tixorsim_cleartrace();
  }
  EXPECT_TRUE(tixorsim::events().empty());
  EXPECT_EQ(tixorsim_dataregister(), 0x74);
}

TEST(Unload, ThenALoadRunsTheStartUpAgainAndSavesTheValueFoundThen) {
  tixorsim::reset(0x4C, 100, 200);
  {
    testhost::Library library;
    library.function<IntOf>("ea")(0);  // leaves 0x7C
  }
  tixorsim_cleartrace();
  testhost::Library again;
  const std::vector<Transfer> startup = {{false, 888, 0x7C}, {true, 888, 0xBC}};
  EXPECT_EQ(tixorsim::transfers(), startup);
  again.function<IntOf>("ea")(2);  // restores what this load found, not 0x4C
  EXPECT_EQ(tixorsim_dataregister(), 0x7C);
}

// The handle of the library in a child, or a line on fd 1 saying why there is none.
void *loadinchild() {
  void *handle = dlopen(testhost::librarypath(), RTLD_NOW);
  if (handle == nullptr) printf("dlopen failed: %s\n", dlerror());
  return handle;
}

TEST(Unload, AfterAFailedStartUpDoesNothingAndTheNextLoadStartsAfresh) {
  const ChildResult child = testhost::runchild([] {
    exitprobe::install();
    tixorsim::reset(0x4C, 0, 0, true);
    void *handle = loadinchild();
    tixorsim_cleartrace();
    dlclose(handle);
    printf("events at unload=%zu\n", tixorsim::events().size());
    tixorsim::reset(0x4C);
    void *again = loadinchild();
    // Ready again: a failing call now gives the exception report and exit status 1.
    tixorsim_failaccess(1, TIXORSIM_OPEN, 13);
    reinterpret_cast<IntOf>(dlsym(again, "ea"))(0);
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 1);
  const size_t second = child.errors.find("Exception", 1);
  ASSERT_NE(second, std::string::npos) << child.errors;
  const std::string first = child.errors.substr(0, second), report = child.errors.substr(second);
  EXPECT_EQ(first, testhost::exceptionreport("liblxtixor.so", testhost::reportedaddress(first), "Fichier introuvable."));
  EXPECT_EQ(report, testhost::exceptionreport("liblxtixor.so", testhost::reportedaddress(report), "Erreur E/S 13."));
  EXPECT_EQ(child.output, "events at unload=0\nports=0 writes=" + std::to_string(first.size()) + "," +
                              std::to_string(report.size()) + " inside=liblxtixor.so data=0xBC calls=open\n");
}

TEST(DeviceAbsent, TheLoadReportsOnceFromTheLibrarysCodeAndTheLibraryStillAnswers) {
  const ChildResult child = testhost::runchild([] {
    exitprobe::install();
    tixorsim::reset(0x4C, 0, 0, true);
    void *handle = loadinchild();
    if (handle == nullptr) return;
    printf("titre=%s\n", reinterpret_cast<Title>(dlsym(handle, "titre"))());
    exitprobe::summarise();
  });
  const uintptr_t at = testhost::reportedaddress(child.errors);
  EXPECT_EQ(child.errors, testhost::exceptionreport("liblxtixor.so", at, "Fichier introuvable."));
  EXPECT_EQ(child.output, "titre=TIXOR en LPT1:\nports=0 writes=" + std::to_string(child.errors.size()) +
                              " inside=liblxtixor.so data=0x4C calls=open\n");
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
}

// The same load with the system's own calls: a host that does not carry the simulator, on a
// machine without the port device. Where the machine has one, the host runs in a private
// mount namespace with an empty /dev, so that the test never touches the real ports.
ChildResult runhostwithoutdevice(const std::vector<std::string> &requests) {
  std::vector<std::string> argv = {"plainhost", testhost::librarypath()};
  argv.insert(argv.end(), requests.begin(), requests.end());
  if (access("/dev/port", F_OK) != 0) return testhost::runprogram(PLAINHOST_PATH, argv);
  return testhost::runchild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
      printf("no private /dev\n");
      _exit(0);
    }
    const ChildResult host = testhost::runprogram(PLAINHOST_PATH, argv);
    fputs(host.output.c_str(), stdout);
    fflush(stdout);
    ssize_t ignored = write(2, host.errors.data(), host.errors.size());
    (void)ignored;
    _exit(host.exited ? host.status : 128 + host.status);
  });
}

TEST(DeviceAbsent, WithoutTheSimulatorTheLoadReportsAndTheFirstAccessEndsTheHost) {
  const ChildResult load = runhostwithoutdevice({"titre"});
  if (load.output == "no private /dev\n") GTEST_SKIP() << "/dev/port exists and cannot be hidden";
  const uintptr_t at = testhost::reportedaddress(load.errors);
  EXPECT_EQ(load.errors, testhost::exceptionreport("liblxtixor.so", at, "Fichier introuvable."));
  EXPECT_EQ(load.output, "loaded\nTIXOR en LPT1:\n");
  EXPECT_TRUE(load.exited);
  EXPECT_EQ(load.status, 0);

  const ChildResult call = runhostwithoutdevice({"ea:0"});
  const size_t lineat = call.errors.find("Runtime error");
  ASSERT_NE(lineat, std::string::npos) << call.errors;
  const std::string report = call.errors.substr(0, lineat), line = call.errors.substr(lineat);
  EXPECT_EQ(report, testhost::exceptionreport("liblxtixor.so", testhost::reportedaddress(report), "Fichier introuvable."));
  EXPECT_EQ(line, testhost::runtimeerror("  2", testhost::reportedaddress(line)));
  EXPECT_EQ(call.output, "loaded\n");
  EXPECT_TRUE(call.exited);
  EXPECT_EQ(call.status, 2);
}

// The control word a Pascal host runs with: invalid operation and zero divide unmasked,
// double precision, rounding up. Anything that resets the x87 unit changes it.
constexpr unsigned short hostcontrolword = 0x0A72;

class LoadKeepsTheControlWord : public testing::TestWithParam<bool> {};

TEST_P(LoadKeepsTheControlWord, OfTheLoadingThread) {
  const bool absent = GetParam();
  const ChildResult child = testhost::runchild([absent] {
    tixorsim::reset(0x4C, 0, 0, absent);
    unsigned short before = hostcontrolword, after = 0;
    asm volatile("fldcw %0" : : "m"(before));
    asm volatile("fnstcw %0" : "=m"(before));
    void *handle = dlopen(testhost::librarypath(), RTLD_NOW);
    asm volatile("fnstcw %0" : "=m"(after));
    printf("handle=%d before=%04X after=%04X\n", handle != nullptr, before, after);
  });
  char expected[64];
  snprintf(expected, sizeof expected, "handle=1 before=%04X after=%04X\n", hostcontrolword, hostcontrolword);
  EXPECT_EQ(child.output, expected);
  EXPECT_EQ(child.errors.empty(), !absent) << child.errors;
  EXPECT_TRUE(child.exited);
}

INSTANTIATE_TEST_SUITE_P(StartUp, LoadKeepsTheControlWord, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Failing" : "Succeeding"; });

}  // namespace
