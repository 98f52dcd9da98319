// The simulator under what hosts do before or around their calls: a locale set before the
// first use, and a signal handler that calls the library in the midst of a call on the device.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"

namespace {

testhost::ChildResult probe(const std::vector<std::string> &environment, const std::vector<std::string> &requests) {
  std::vector<std::string> argv = {"simprobe"};
  argv.insert(argv.end(), requests.begin(), requests.end());
  return testhost::runprogram(SIMPROBE_PATH, argv, environment);
}

// A German locale, whose decimal separator is a comma, built into a private folder: the host
// finds it through LOCPATH, so nothing of the machine's own locales is needed or changed.
class GermanLocale : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = testing::TempDir() + "tixorsim-locale-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    const std::string build = "localedef -i de_DE -f UTF-8 '" + folder_ + "/de_DE.UTF-8' >/dev/null 2>&1";
    built_ = std::system(build.c_str()) == 0;
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + folder_ + "'").c_str()); }
  void SetUp() override {
    ASSERT_TRUE(built_) << "localedef cannot build de_DE.UTF-8 (the locale sources come with Debian's package "
                           "locales, which make setup installs)";
  }
  std::vector<std::string> german(const std::string &setting) const {
    return {"LOCPATH=" + folder_, "LC_ALL=de_DE.UTF-8", setting};
  }
  static std::string folder_;
  static bool built_;
};

std::string GermanLocale::folder_;
bool GermanLocale::built_;

TEST_F(GermanLocale, SettingsAreReadInTheCLocaleWhateverTheHostSet) {
  const struct {
    const char *setting;
    int status;
    const char *output;
  } cases[] = {
      {"TIXOR_SIM_CH0=volts:2.5", 0, "decimal=,\nea(0)=512\n"},
      {"TIXOR_SIM_CH0=sine:2:2.5:1e3", 0, "decimal=,\nea(0)=512\n"},
      {"TIXOR_SIM_CH0=volts:2,5", 78, "decimal=,\n"},
      {"TIXOR_SIM_CH0=ramp:0:2,5:1", 78, "decimal=,\n"},
  };
  for (const auto &c : cases) {
    const testhost::ChildResult host = probe(german(c.setting), {"locale", "load", "ea:0"});
    EXPECT_EQ(host.output, c.output) << c.setting << ": " << host.errors;
    EXPECT_TRUE(host.exited);
    EXPECT_EQ(host.status, c.status) << c.setting;
    if (c.status == 78) {
      EXPECT_NE(host.errors.find("is not valid"), std::string::npos) << host.errors;
    }
  }
}

// The handler runs when SIGPIPE is raised by the simulator's own trace write, inside a call
// on the device, which holds the interface's lock: it must run after that call, as it would
// after a system call on the kernel's device, and not wait for the lock its thread holds (the
// probe ends itself after 60 s if it does).
TEST(SignalHandler, ThatCallsTheLibraryInTheMidstOfACallRunsAfterIt) {
  const testhost::ChildResult host = probe({"TIXOR_SIM_CH0=300", "TIXOR_SIM_CH1=871"}, {"pipetrace", "load", "reentry"});
  EXPECT_TRUE(host.exited) << "ended by signal " << host.status;
  EXPECT_EQ(host.status, 0);
  // The handler ran between the read's first two accesses, before the frame began.
  EXPECT_EQ(host.output, "ea(0)=300\nhandler: ea(1)=871\n") << host.errors;
}

}  // namespace
