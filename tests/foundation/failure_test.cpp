// A port access that fails inside an exported call: the report, the exit status, and what is
// left behind (no descriptor open, the lines as the last successful write left them).
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "exitprobe.h"
#include "exporttypes.h"
#include "host.h"
#include "reports.h"

using testhost::ChildResult;

namespace {

using testhost::IntOf;

IntOf loadea() {
  void *handle = dlopen(testhost::librarypath(), RTLD_NOW);
  if (handle == nullptr) {
    printf("dlopen failed: %s\n", dlerror());
    _exit(3);
  }
  return reinterpret_cast<IntOf>(dlsym(handle, "ea"));
}

std::string probeline(const std::string &writes, int data, const char *calls) {
  char line[160];
  snprintf(line, sizeof line, "ports=0 writes=%s inside=liblxtixor.so data=0x%02X calls=%s\n", writes.c_str(), data,
           calls);
  return line;
}

struct Failure {
  const char *name;
  int readsbefore;  // successful ea(0) before the failing one
  unsigned nth;     // the failing access within the call: 1 reads the data register, 2 writes it
  int step;
  int error;
  const char *message;
  const char *calls;  // of the failing access
  int data;           // the data register at exit
  int status = 1;     // the exit status
};

// Test names and messages show the case by its name, not its bytes.
void PrintTo(const Failure &f, std::ostream *out) { *out << f.name; }

// Found at load 0x4C: the start-up leaves 0xBC, a converter read leaves 0x7C.
const Failure readyfailures[] = {
    {"OpenRefused", 0, 1, TIXORSIM_OPEN, EACCES, "Erreur E/S 13.", "open", 0xBC},
    {"OpenNotPermitted", 0, 1, TIXORSIM_OPEN, EPERM, "Erreur E/S 1.", "open", 0xBC},
    {"OpenTooManyFiles", 0, 1, TIXORSIM_OPEN, EMFILE, "Erreur E/S 24.", "open", 0xBC},
    {"OpenOutOfTable", 0, 1, TIXORSIM_OPEN, 300, "Erreur E/S 300.", "open", 0xBC},
    {"Seek", 0, 1, TIXORSIM_LSEEK, EINVAL, "Erreur E/S 22.", "open,lseek,close", 0xBC},
    {"Read", 0, 1, TIXORSIM_TRANSFER, EIO, "Acc\xC3\xA8s au fichier refus\xC3\xA9.", "open,lseek,read,close", 0xBC},
    {"ShortRead", 0, 1, TIXORSIM_SHORT_READ, 0, "Lecture au-del\xC3\xA0 de la fin de fichier.", "open,lseek,read,close",
     0xBC},
    {"Write", 0, 2, TIXORSIM_TRANSFER, ENOSPC, "Erreur E/S 28.", "open,lseek,write,close", 0xBC},
    // A write that answers 0 has written nothing: the clock-low write leaves the lines.
    {"ShortWrite", 0, 2, TIXORSIM_SHORT_WRITE, 0, "Disque plein.", "open,lseek,write,close", 0xBC},
    {"Close", 0, 1, TIXORSIM_CLOSE, EINTR, "Trop de fichiers ouverts.", "open,lseek,read,close", 0xBC},
    // The fourth access reads the status register with the clock high; the lines stay there.
    {"StatusReadWithClockHigh", 1, 4, TIXORSIM_TRANSFER, EIO, "Acc\xC3\xA8s au fichier refus\xC3\xA9.",
     "open,lseek,read,close", 0xBC},
    {"ClockWrite", 1, 3, TIXORSIM_TRANSFER, EIO, "Acc\xC3\xA8s au fichier refus\xC3\xA9.", "open,lseek,write,close",
     0x3C},
};

class ReadyState : public testing::TestWithParam<Failure> {};

TEST_P(ReadyState, TheExceptionReportEndsTheProcessWithStatusOne) {
  const Failure &f = GetParam();
  const ChildResult child = testhost::runchild([&f] {
    exitprobe::install();
    tixorsim::reset(0x4C, 100, 200);
    IntOf ea = loadea();
    for (int i = 0; i < f.readsbefore; ++i) ea(0);
    tixorsim_failaccess(f.nth, f.step, f.error);
    printf("ea(0)=%d\n", ea(0));
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, f.status);
  const uintptr_t at = testhost::reportedaddress(child.errors);
  EXPECT_EQ(child.errors, testhost::exceptionreport("liblxtixor.so", at, f.message));
  EXPECT_EQ(child.output, probeline(std::to_string(child.errors.size()), f.data, f.calls));
}

INSTANTIATE_TEST_SUITE_P(Steps, ReadyState, testing::ValuesIn(readyfailures),
                         [](const testing::TestParamInfo<Failure> &info) { return info.param.name; });

// After a start-up that found no device. The run-time error line is two writes: its 29
// characters, then the line feed. The exit status is the error number modulo 256, as the
// line shows it, except that a multiple of 256 exits with 255: a failure never exits with 0.
const Failure failedfailures[] = {
    {"DeviceStillAbsent", 0, 0, 0, 0, "  2", "open", 0x4C, 2},
    {"ErrorNumberAbove255", 0, 1, TIXORSIM_TRANSFER, 300, " 44", "open,lseek,read,close", 0x4C, 44},
    {"ErrorNumber256", 0, 1, TIXORSIM_TRANSFER, 256, "  0", "open,lseek,read,close", 0x4C, 255},
    {"ErrorNumber512", 0, 1, TIXORSIM_TRANSFER, 512, "  0", "open,lseek,read,close", 0x4C, 255},
    {"SecondReadShort", 1, 4, TIXORSIM_SHORT_READ, 0, "100", "open,lseek,read,close", 0xBC, 100},
    {"ShortWrite", 0, 2, TIXORSIM_SHORT_WRITE, 0, "101", "open,lseek,write,close", 0x4C, 101},
};

class FailedState : public testing::TestWithParam<Failure> {};

TEST_P(FailedState, TheRunTimeErrorLineEndsTheProcessWithTheErrorNumber) {
  const Failure &f = GetParam();
  const ChildResult child = testhost::runchild([&f] {
    exitprobe::install();
    tixorsim::reset(0x4C, 100, 200, true);
    IntOf ea = loadea();
    if (f.step != 0) {
      tixorsim_setabsent(false);
      for (int i = 0; i < f.readsbefore; ++i) ea(0);
      tixorsim_failaccess(f.nth, f.step, f.error);
    }
    printf("ea(0)=%d\n", ea(0));
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, f.status);
  const size_t lineat = child.errors.size() - 30;
  ASSERT_GT(child.errors.size(), 30u) << child.errors;
  const std::string startup = child.errors.substr(0, lineat), line = child.errors.substr(lineat);
  EXPECT_EQ(startup, testhost::exceptionreport("liblxtixor.so", testhost::reportedaddress(startup), "Fichier introuvable."));
  EXPECT_EQ(line, testhost::runtimeerror(f.message, testhost::reportedaddress(line)));
  EXPECT_EQ(child.output, probeline(std::to_string(startup.size()) + ",29,1", f.data, f.calls));
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedState, testing::ValuesIn(failedfailures),
                         [](const testing::TestParamInfo<Failure> &info) { return info.param.name; });

TEST(FailedState, CallsWorkWhileTheDeviceDoes) {
  const ChildResult child = testhost::runchild([] {
    tixorsim::reset(0x4C, 100, 200, true);
    IntOf ea = loadea();
    tixorsim_setabsent(false);
    printf("ea(0)=%d ea(1)=%d\n", ea(0), ea(1));
  });
  EXPECT_EQ(child.output, "ea(0)=100 ea(1)=200\n");
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
}

// A start-up whose write fails has already saved the value it read: "RAZ pour impression"
// in the failed state puts that value back.
TEST(FailedState, AStartUpThatFailsOnItsWriteHasSavedTheValueFound) {
  const ChildResult child = testhost::runchild([] {
    tixorsim::reset(0x4C);
    tixorsim_failaccess(2, TIXORSIM_TRANSFER, EIO);
    IntOf ea = loadea();
    printf("data after load=0x%02X\n", tixorsim_dataregister());
    ea(2);
    printf("data after restore=0x%02X\n", tixorsim_dataregister());
  });
  EXPECT_EQ(child.errors, testhost::exceptionreport("liblxtixor.so", testhost::reportedaddress(child.errors),
                                                    "Acc\xC3\xA8s au fichier refus\xC3\xA9."));
  EXPECT_EQ(child.output, "data after load=0x4C\ndata after restore=0x4C\n");
}

}  // namespace
