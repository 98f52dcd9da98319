// The simulator's settings from the environment, as a host that preloads it sees them: a
// malformed value stops the host at its first use of the device with a message that names the
// variable and the accepted form (exit status 78); good values, decimal or 0x, take effect.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host.h"
#include "program.h"
#include "reports.h"

namespace {

// plainhost with the simulator preloaded and `settings` as its whole environment.
testhost::ChildResult runhost(const std::vector<std::string> &settings, const std::vector<std::string> &requests) {
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + testhost::simulatorpath()};
  env.insert(env.end(), settings.begin(), settings.end());
  // The library's path is the host's first argument, so the requests follow it. With no requests
  // the host still loads the library, which alone makes two accesses at start-up.
  std::vector<std::string> argv = {"plainhost", testhost::librarypath()};
  argv.insert(argv.end(), requests.begin(), requests.end());
  return testhost::runprogram(PLAINHOST_PATH, argv, env);
}

// A row gives one setting and one run of the host. The test compares the start of the message with
// the variable and the value exactly, and looks for `accepted` anywhere in it.
struct Bad {
  const char *variable;
  const char *value;
  const char *accepted;  // a piece of the accepted form the message must give
};

TEST(Settings, AMalformedValueStopsTheHostNamingTheVariableAndTheAcceptedForm) {
  // Sixty zeros and "1:open" make 66 characters that mean access 1, so length is the one ground
  // for refusing them. The string has a name because the table keeps a pointer into it, which must
  // stay valid through the loop.
  const std::string overlong = std::string(60, '0') + "1:open";  // well formed, but too long to take
  const Bad table[] = {
      {"TIXOR_SIM_DATA", "256", "0 to 255"},
      {"TIXOR_SIM_DATA", "-1", "0 to 255"},
      {"TIXOR_SIM_DATA", "0x4G", "0 to 255"},
      {"TIXOR_SIM_DATA", "", "0 to 255"},
      {"TIXOR_SIM_DATA", "76 ", "0 to 255"},
      {"TIXOR_SIM_CH0", "1024", "0 to 1023"},
      {"TIXOR_SIM_CH0", "0x400", "0 to 1023"},
      {"TIXOR_SIM_CH1", "half", "0 to 1023"},
      {"TIXOR_SIM_ABSENT", "2", "0 (device present) or 1"},
      {"TIXOR_SIM_ABSENT", "yes", "0 (device present) or 1"},
      {"TIXOR_SIM_FAIL", "open", "N:STEP or N:STEP:ERRNO"},
      {"TIXOR_SIM_FAIL", "0:open", "N the access from 1"},
      {"TIXOR_SIM_FAIL", "1:seek", "open, lseek, transfer, close, short or shortwrite"},
      {"TIXOR_SIM_FAIL", "1:open:0", "a positive error number"},
      {"TIXOR_SIM_FAIL", "1:open:13:4", "a positive error number"},
      {"TIXOR_SIM_FAIL", overlong.c_str(), "N:STEP"},
      {"TIXOR_SIM_TIME", "-1", "in seconds, 0 or more"},
      {"TIXOR_SIM_TIME", "2,5", "in seconds, 0 or more"},
      {"TIXOR_SIM_TIME", "", "in seconds, 0 or more"},
      {"TIXOR_SIM_VCD_BUSES", "2", "0 (the lines only) or 1"},
  };
  for (const Bad &b : table) {
    const testhost::ChildResult host = runhost({std::string(b.variable) + "=" + b.value}, {"titre"});
    // The value is quoted as it was given, so an empty one shows as "" and the space that ends "76
    // " can be seen.
    const std::string named = std::string("tixorsim: ") + b.variable + "=\"" + b.value + "\" is not valid: ";
    EXPECT_TRUE(host.errors.starts_with(named)) << host.errors;
    EXPECT_NE(host.errors.find(b.accepted), std::string::npos) << host.errors;
    EXPECT_TRUE(host.errors.ends_with("\n")) << host.errors;
    // Even "loaded" is missing: the first use of the device is the library's own start-up, so the
    // host stops before it prints or serves the request.
    EXPECT_EQ(host.output, "") << b.variable << "=" << b.value;
    EXPECT_TRUE(host.exited);
    EXPECT_EQ(host.status, 78) << b.variable << "=" << b.value;
  }
}

// The values here are well formed and the system refuses the file, so the message gives the
// system's reason instead of an accepted form. The status is still 78, and the text is compared
// whole.
TEST(Settings, ATraceFileThatCannotBeOpenedStopsTheHost) {
  const struct {
    const char *setting;
    const char *message;
  } cases[] = {
      {"TIXOR_SIM_TRACE=/nonexistent/trace",
       "tixorsim: TIXOR_SIM_TRACE=\"/nonexistent/trace\": cannot open it for appending: No such file or directory\n"},
      {"TIXOR_SIM_VCD=/nonexistent/trace.vcd",
       "tixorsim: TIXOR_SIM_VCD=\"/nonexistent/trace.vcd\": cannot write it: No such file or directory\n"},
  };
  for (const auto &c : cases) {
    const testhost::ChildResult host = runhost({c.setting}, {"titre"});
    EXPECT_EQ(host.errors, c.message);
    EXPECT_TRUE(host.exited);
    EXPECT_EQ(host.status, 78);
  }
}

// Gives each test an empty trace file of its own. The host gets its name through setting(), and
// contents() reads it once runhost has returned the result.
class TraceFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tixorsim-trace-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // mkstemp both creates and opens the file. The name is all the test needs, and the empty file
    // stays for the simulator to append to.
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { unlink(path_.c_str()); }
  std::string setting() const { return "TIXOR_SIM_TRACE=" + path_; }
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string path_;
};

TEST_F(TraceFile, GoodValuesInDecimalOrHexTakeEffect) {
  const testhost::ChildResult host =
      runhost({"TIXOR_SIM_DATA=0x4c", "TIXOR_SIM_CH0=0x2AB", "TIXOR_SIM_CH1=17", "TIXOR_SIM_ABSENT=0", setting()},
              {"ea:0", "ea:1"});
  EXPECT_EQ(host.errors, "");
  // 0x2AB is 683, so the hexadecimal and the decimal form are both seen in what the library reads.
  EXPECT_EQ(host.output, "loaded\nea(0)=683\nea(1)=17\n");
  EXPECT_EQ(host.status, 0);
  const std::string trace = contents();
  // Start-up reads the latch, 0x4C, and writes it back with the upper four bits set to 1011: 0xBC.
  // The first read follows. In its first status byte, 0xDF, bit 0x40 is set for the top bit of
  // 0x2AB, which is 1, and bit 0x80 is set because input 1 shows inverted and the top bit of 17 is
  // 0.
  EXPECT_TRUE(trace.starts_with("R 888 0x4C\nW 888 0xBC\nR 888 0xBC\nW 888 0x3C\nW 888 0xBC\nR 889 0xDF\n")) << trace;
  EXPECT_TRUE(trace.ends_with("W 888 0x7C\n")) << trace;
  // One line per access: 2 for the start-up and 43 for each of the two converter reads.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 2 + 43 + 43);
}

TEST_F(TraceFile, AppendsToWhatTheFileHolds) {
  { std::ofstream(path_) << "before\n"; }
  // The stream in the braces above is closed by now, so its line is in the file before the host
  // starts. Without requests the host adds the two start-up lines only.
  const testhost::ChildResult host = runhost({"TIXOR_SIM_DATA=255", setting()}, {});
  EXPECT_EQ(host.status, 0);
  EXPECT_EQ(contents(), "before\nR 888 0xFF\nW 888 0xBF\n");
}

// A leading zero is decimal, not octal: 010 is ten.
TEST_F(TraceFile, ReadsALeadingZeroAsDecimal) {
  // Read as octal, 010 would be 8, and the trace would show 0x08 and 0xB8 in place of 0x0A and
  // 0xBA.
  const testhost::ChildResult host = runhost({"TIXOR_SIM_DATA=010", setting()}, {});
  EXPECT_EQ(host.status, 0);
  EXPECT_EQ(contents(), "R 888 0x0A\nW 888 0xBA\n");
}

struct Good {
  std::vector<std::string> settings;
  std::vector<std::string> requests;
  int status;
  const char *output;
  const char *message;  // of the exception report, or "" for none
};

// Accesses are counted from the start of the process. Accesses 1 and 2 are the start-up's: a fault
// there is reported, yet the host goes on and ends with 0. Access 3 begins the first read and
// access 46 the second (2 + 43 + 1); a fault there ends the host with 1 before that read's count
// is printed.
TEST(Settings, TheDeviceAndItsFaultsFollowTheEnvironment) {
  const Good table[] = {
      {{"TIXOR_SIM_ABSENT=1"}, {"titre"}, 0, "loaded\nTIXOR en LPT1:\n", "Fichier introuvable."},
      {{"TIXOR_SIM_FAIL=1:open:13"}, {}, 0, "loaded\n", "Erreur E/S 13."},
      {{"TIXOR_SIM_FAIL=1:lseek:0x16"}, {}, 0, "loaded\n", "Erreur E/S 22."},
      {{"TIXOR_SIM_FAIL=0x1:short"}, {}, 0, "loaded\n", "Lecture au-del\xC3\xA0 de la fin de fichier."},
      {{"TIXOR_SIM_FAIL=2:transfer"}, {}, 0, "loaded\n", "Acc\xC3\xA8s au fichier refus\xC3\xA9."},
      {{"TIXOR_SIM_FAIL=2:short"}, {}, 0, "loaded\n", ""},  // access 2 is a write: nothing to cut short
      {{"TIXOR_SIM_FAIL=2:shortwrite"}, {}, 0, "loaded\n", "Disque plein."},
      {{"TIXOR_SIM_FAIL=1:shortwrite"}, {}, 0, "loaded\n", ""},  // access 1 is a read
      {{"TIXOR_SIM_CH0=1023", "TIXOR_SIM_FAIL=3:close:300"}, {"ea:0"}, 1, "loaded\n", "Erreur E/S 300."},
      {{"TIXOR_SIM_CH0=1023", "TIXOR_SIM_FAIL=46:open"}, {"ea:0", "ea:0"}, 1, "loaded\nea(0)=1023\n",
       "Acc\xC3\xA8s au fichier refus\xC3\xA9."},
  };
  for (const Good &g : table) {
    const testhost::ChildResult host = runhost(g.settings, g.requests);
    // The address in the report is taken from the host's own output, so the comparison covers the
    // rest of the text. A row without a message expects no error output at all.
    const std::string expected =
        *g.message == '\0' ? "" : testhost::exceptionreport("liblxtixor.so", testhost::reportedaddress(host.errors), g.message);
    // The last setting labels a failure, so a row needs at least one: back() on an empty vector is
    // undefined.
    EXPECT_EQ(host.errors, expected) << g.settings.back();
    EXPECT_EQ(host.output, g.output) << g.settings.back();
    EXPECT_TRUE(host.exited);
    EXPECT_EQ(host.status, g.status) << g.settings.back();
  }
}

// A variable named like a setting that is none, a typo most likely, is said once at the first
// use, and the host runs on with the settings it did give.
TEST(Settings, AVariableNamedLikeASettingThatIsNoneIsSaidAndIgnored) {
  // The unknown name stands before the good one in some rows and after it in another, so neither
  // order may stop the good one from being taken. The path in the second row would stop the host
  // if it were used as a trace file.
  const struct {
    std::vector<std::string> settings;
    const char *named;
  } cases[] = {
      {{"TIXOR_SIM_CHO=512", "TIXOR_SIM_CH1=17"}, "TIXOR_SIM_CHO"},
      {{"TIXOR_SIM_CH1=17", "TIXOR_SIM_TRACEFILE=/nonexistent/trace"}, "TIXOR_SIM_TRACEFILE"},
      {{"TIXOR_SIM_=1", "TIXOR_SIM_CH1=17"}, "TIXOR_SIM_"},
  };
  for (const auto &c : cases) {
    const testhost::ChildResult host = runhost(c.settings, {"ea:0", "ea:1"});
    const std::string said = std::string("tixorsim: ") + c.named + " is not a setting of the simulator and is ignored";
    EXPECT_TRUE(host.errors.starts_with(said)) << host.errors;
    EXPECT_NE(host.errors.find("TIXOR_SIM_CH0, TIXOR_SIM_CH1"), std::string::npos) << "the settings are listed";
    // One line break means one message, although the two reads make many more accesses after the
    // first.
    EXPECT_EQ(std::count(host.errors.begin(), host.errors.end(), '\n'), 1) << host.errors;
    // Input 0 reads 0, not the 512 given under the mistyped name, while the 17 for input 1 is in
    // force.
    EXPECT_EQ(host.output, "loaded\nea(0)=0\nea(1)=17\n");
    EXPECT_EQ(host.status, 0);
  }
}

}  // namespace
