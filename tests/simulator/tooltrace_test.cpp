// tixor --sim --vcd FILE COMMAND: the tool keeps the trace of its command. The tool preloads
// the simulator, so this stays out of a sanitizer build, as the settings tests do.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"
#include "vcdreaders.h"

namespace {

TEST(ToolTrace, KeepsTheTraceOfTheCommand) {
  std::string folder = testing::TempDir() + "tixorsim-tooltrace-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/read.vcd";
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TIXOR_SIM_TIME=0"};
  const testhost::ChildResult read =
      testhost::runprogram(TIXOR_PATH, {"tixor", "--sim", "--ch0", "682", "--ch1", "300", "--vcd", path, "read", "0"}, env);
  EXPECT_EQ(read.status, 0) << read.errors;
  EXPECT_EQ(testhost::spiwords(path, "S6_ch0_data"), std::vector<int>{682});
  EXPECT_EQ(testhost::spiwords(path, "S7_ch1_data_n"), std::vector<int>{1023 - 300});
  const testhost::ChildResult real = testhost::runprogram(TIXOR_PATH, {"tixor", "--vcd", path, "read"}, env);
  EXPECT_EQ(real.status, 2);
  EXPECT_TRUE(real.errors.starts_with("tixor: --vcd traces the simulated interface: it needs --sim\n")) << real.errors;
  std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
