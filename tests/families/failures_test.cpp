// A port device that fails in the middle of a converter read or of a relay switch, after a
// successful load: the exception report, exit status 1, and what the port and the library's
// state hold at that moment.
//
// The failing call ends the process, so each case runs in a child. What the child held when it
// ended is taken by an exit handler that the child registers before the call: exit runs it
// before the loader unloads anything, so it still sees the simulator and can call the library
// once more. It writes its observation to standard output.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "child.h"
#include "families.h"

using families::Families;
using families::Loaded;

namespace {

std::function<std::string()> exitobserver;

void observeatexit() {
  const std::string seen = exitobserver();
  ssize_t ignored = write(1, seen.data(), seen.size());
  (void)ignored;
}

std::string hexbyte(int value) {
  char text[8];
  snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// The port as the failed call left it: the data register, how many bytes the call wrote to
// it, and the port descriptors still open.
std::string portstate() {
  return "data " + hexbyte(tixorsim_dataregister()) + ", " + std::to_string(tixorsim::datawrites().size()) +
         " writes, " + std::to_string(tixorsim_openports()) + " open";
}

// In a child: `prepare`, then the `nth` access of `call` fails at `step` with `error`.
testhost::ChildResult failingcall(const std::function<void()> &prepare, unsigned nth, int step, int error,
                                  const std::function<void()> &call,
                                  const std::function<std::string()> &observe) {
  return testhost::runchild([&] {
    prepare();
    tixorsim_cleartrace();
    exitobserver = observe;
    atexit(observeatexit);
    tixorsim_failaccess(nth, step, error);
    call();
    ssize_t ignored = write(1, "returned", 8);
    (void)ignored;
  });
}

// "Exception EInOutError dans le module liblxtixor.so dans XXXXXXXX.\n<message>.\n", the
// address being inside the library's code.
void expectreport(const std::string &errors, const std::string &message) {
  const std::string head = "Exception EInOutError dans le module liblxtixor.so dans ";
  ASSERT_GE(errors.size(), head.size() + 8) << errors;
  ASSERT_EQ(errors.substr(0, head.size()), head) << errors;
  const std::string digits = errors.substr(head.size(), 8);
  EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digits;
  EXPECT_EQ(errors.substr(head.size() + 8), ".\n" + message + ".\n");

  const uintptr_t address = std::strtoul(digits.c_str(), nullptr, 16);
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void *>(address), &info), 0) << digits;
  EXPECT_STREQ(strrchr(info.dli_fname, '/') + 1, "liblxtixor.so");
}

const std::string refused = "Acc\xC3\xA8s au fichier refus\xC3\xA9";  // errno 5
const std::string notfound = "Fichier introuvable";                        // errno 2
const std::string beyondend = "Lecture au-del\xC3\xA0 de la fin de fichier";  // a short read

struct ReadFailure {
  const char *name;
  unsigned access;  // of the 43 of the read
  int step;
  int error;
  std::string message;
  std::string port;  // as portstate() describes it
};

void PrintTo(const ReadFailure &f, std::ostream *os) { *os << f.name; }

class ConverterReadFailure : public testing::TestWithParam<ReadFailure> {};

// The read under test is the second one: the first leaves 0x75 (R = 5), so a register that the
// failed read never wrote shows as 0x75, one left with the clock high as 0xB5, one left with
// it low as 0x35.
TEST_P(ConverterReadFailure, ReportsEndsWithStatus1AndLeavesTheLastSuccessfulWrite) {
  const ReadFailure f = GetParam();
  Loaded loaded(0x05, 700, 300);
  const Families &api = loaded.api;
  const testhost::ChildResult result = failingcall([&] { ASSERT_EQ(api.ea(1), 300); }, f.access, f.step, f.error,
                                                   [&] { api.ea(0); }, portstate);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  expectreport(result.errors, f.message);
  EXPECT_EQ(result.output, f.port);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ConverterReadFailure,
    testing::Values(
        // The first access, the read of the relay levels: nothing is written.
        ReadFailure{"FirstAccessOpen", 1, TIXORSIM_OPEN, ENOENT, notfound, "data 0x75, 0 writes, 0 open"},
        // The write that lowers D7 and D6 before the first bit.
        ReadFailure{"SecondAccessWrite", 2, TIXORSIM_TRANSFER, EIO, refused, "data 0x75, 0 writes, 0 open"},
        // A status read of the fifth bit: the clock stays high.
        ReadFailure{"StatusReadShort", 20, TIXORSIM_SHORT_READ, 0, beyondend, "data 0xB5, 10 writes, 0 open"},
        // The rising edge of the sixth bit, refused at the seek: the clock stays low.
        ReadFailure{"ClockWriteSeek", 23, TIXORSIM_LSEEK, EACCES, "Erreur E/S 13", "data 0x35, 11 writes, 0 open"},
        // The final write fails: the register keeps the last clock-low write.
        ReadFailure{"LastAccessWrite", 43, TIXORSIM_TRANSFER, EIO, refused, "data 0x35, 21 writes, 0 open"},
        // The final write went through, its close failed: still a failed call.
        ReadFailure{"LastAccessClose", 43, TIXORSIM_CLOSE, EIO, refused, "data 0x75, 22 writes, 0 open"}),
    [](const testing::TestParamInfo<ReadFailure> &info) { return std::string(info.param.name); });

struct SwitchFailure {
  const char *name;
  unsigned access;  // 1: the read of write_relays, 2: its write
  int step;
  std::string seen;
};

void PrintTo(const SwitchFailure &f, std::ostream *os) { *os << f.name; }

class RelaySwitchFailure : public testing::TestWithParam<SwitchFailure> {};

// Relay 1 is on (register 0xB2) when sb(0, 1) fails. The exit handler then shows:
// - the port as the failed switch left it;
// - rsb(0) still 0: a relay is only confirmed after the write has come back;
// - the write of a later sb(2, 0), which puts all four images on D0-D3: its D0 at 1 shows
//   that relay 0 had already been commanded by the failed call.
TEST_P(RelaySwitchFailure, ReportsAndChangesTheCommandButNotTheReportedState) {
  const SwitchFailure f = GetParam();
  Loaded loaded(0x05);
  const Families &api = loaded.api;
  const testhost::ChildResult result = failingcall(
      [&] { ASSERT_EQ(api.sb(1, 1), 101); }, f.access, f.step, EIO, [&] { api.sb(0, 1); },
      [&] {
        std::string seen = portstate() + "; rsb(0) " + std::to_string(api.rsb(0));
        tixorsim_cleartrace();
        api.sb(2, 0);
        const std::vector<int> writes = tixorsim::datawrites();
        return seen + "; next switch writes " + (writes.size() == 1 ? hexbyte(writes[0]) : "?");
      });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  expectreport(result.errors, refused);
  EXPECT_EQ(result.output, f.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, RelaySwitchFailure,
    testing::Values(
        SwitchFailure{"ReadOpen", 1, TIXORSIM_OPEN, "data 0xB2, 0 writes, 0 open; rsb(0) 0; next switch writes 0xB3"},
        SwitchFailure{"ReadTransfer", 1, TIXORSIM_TRANSFER,
                      "data 0xB2, 0 writes, 0 open; rsb(0) 0; next switch writes 0xB3"},
        SwitchFailure{"WriteTransfer", 2, TIXORSIM_TRANSFER,
                      "data 0xB2, 0 writes, 0 open; rsb(0) 0; next switch writes 0xB3"},
        // The byte reached the register; the call failed all the same and records nothing.
        SwitchFailure{"WriteClose", 2, TIXORSIM_CLOSE,
                      "data 0xB3, 1 writes, 0 open; rsb(0) 0; next switch writes 0xB3"}),
    [](const testing::TestParamInfo<SwitchFailure> &info) { return std::string(info.param.name); });

}  // namespace
