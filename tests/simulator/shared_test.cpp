// One simulated interface shared by processes (TIXOR_SIM_SHARED, tixorsim_share): the latch,
// the converters' place in a frame, the inputs and the trace outlive the process that changed
// them; a process that joins keeps them; a file that holds something else is refused; and the
// lock survives a process killed while it holds it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program.h"
#include "sharedfile.h"
#include "tixorsim.h"

namespace {

using testhost::portwrite;
using testhost::SharedFile;

TEST_F(SharedFile, KeepsTheFramePositionFromProcessToProcess) {
  tixorsim::reset(0x4C, 0x2AA, 0x155);
  ASSERT_EQ(tixorsim_share(path().c_str()), 0) << strerror(errno);
  // One process starts a frame (select and clock low after clock high); then each bit is
  // sampled on a rising clock edge and shifted on the falling one by a process of its own.
  ASSERT_EQ(probe({}, {"w:0xBC", "w:0x3C"}).status, 0);
  unsigned count0 = 0, count1 = 0;
  for (int bit = 9; bit >= 0; --bit) {
    const testhost::ChildResult step = probe({}, {"w:0xBC", "status", "w:0x3C"});
    unsigned status = 0;
    ASSERT_EQ(sscanf(step.output.c_str(), "status=0x%X", &status), 1) << step.output << step.errors;
    count0 = count0 << 1 | ((status & 0x40) != 0);
    count1 = count1 << 1 | ((status & 0x80) == 0);  // BUSY shows inverted
  }
  EXPECT_EQ(count0, 0x2AAu);
  EXPECT_EQ(count1, 0x155u);
  EXPECT_EQ(tixorsim_dataregister(), 0x3C) << "this process sees the latch the last one left";
}

TEST_F(SharedFile, AJoiningProcessKeepsTheLatchAndTakesTheInputsItNames) {
  const std::string shared = "TIXOR_SIM_SHARED=" + path();
  // The first process sets the file up from its own settings, and leaves the latch as its read does.
  testhost::ChildResult first = probe({shared, "TIXOR_SIM_DATA=0x43", "TIXOR_SIM_CH0=300", "TIXOR_SIM_CH1=5"},
                                      {"load", "ea:0", "data"});
  EXPECT_EQ(first.output, "ea(0)=300\ndata=0x73\n") << first.errors;
  // The next finds that latch, not the power-on value it names, and turns input 1 only.
  testhost::ChildResult next = probe({shared, "TIXOR_SIM_DATA=0x11", "TIXOR_SIM_CH1=871"},
                                     {"data", "load", "ea:0", "ea:1"});
  EXPECT_EQ(next.output, "data=0x73\nea(0)=300\nea(1)=871\n") << next.errors;
  // This process joins through the API, which changes no input.
  ASSERT_EQ(tixorsim_share(path().c_str()), 0);
  EXPECT_EQ(tixorsim_dataregister(), 0x73);
  testhost::ChildResult last = probe({shared}, {"load", "ea:1"});
  EXPECT_EQ(last.output, "ea(1)=871\n") << last.errors;
  EXPECT_EQ(tixorsim_share(nullptr), 0);
  EXPECT_EQ(tixorsim_dataregister(), 0x73) << "leaving keeps a copy of the shared interface";
}

TEST_F(SharedFile, CollectsTheTraceOfEveryProcessWithItsPid) {
  tixorsim::reset(0x4C);
  ASSERT_EQ(tixorsim_share(path().c_str()), 0);
  tixorsim_cleartrace();
  const testhost::ChildResult writer = testhost::runchild([] {
    printf("%d", getpid());
    portwrite(0x11);
  });
  const pid_t child = atoi(writer.output.c_str());
  portwrite(0x22);
  const std::vector<tixorsim_event> events = tixorsim::events();
  ASSERT_EQ(events.size(), 6u);  // open, write, close in each process
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].pid, i < 3 ? child : getpid()) << "event " << i;
    EXPECT_EQ(events[i].access, i < 3 ? 1u : 2u) << "event " << i;
  }
  EXPECT_EQ(events[1].value, 0x11);
  EXPECT_EQ(events[4].value, 0x22);
  EXPECT_EQ(tixorsim_accesses(), 2u);
}

TEST_F(SharedFile, RefusesAFileThatHoldsSomethingElse) {
  const std::string text = path() + ".txt", folder = path() + ".d", missing = path() + ".d/none/interface";
  { std::ofstream(text) << "not an interface\n"; }
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const struct {
    std::string file;
    const char *reason;
    int error;
  } cases[] = {
      {text, "the file holds something else than a simulated interface of this build", EINVAL},
      {folder, "Is a directory", EISDIR},
      {missing, "No such file or directory", ENOENT},
  };
  for (const auto &c : cases) {
    const testhost::ChildResult refused = probe({"TIXOR_SIM_SHARED=" + c.file}, {"load"});
    EXPECT_EQ(refused.errors, "tixorsim: TIXOR_SIM_SHARED=\"" + c.file + "\": " + c.reason + "\n");
    EXPECT_TRUE(refused.exited);
    EXPECT_EQ(refused.status, 78);
    errno = 0;
    EXPECT_EQ(tixorsim_share(c.file.c_str()), -1) << c.file;
    EXPECT_EQ(errno, c.error) << c.file;
  }
  std::stringstream kept;
  kept << std::ifstream(text).rdbuf();
  EXPECT_EQ(kept.str(), "not an interface\n");
  rmdir(folder.c_str());
  unlink(text.c_str());
}

TEST_F(SharedFile, SurvivesAProcessKilledWhileItHoldsTheLock) {
  tixorsim::reset(0x4C, 512, 512);
  ASSERT_EQ(tixorsim_share(path().c_str()), 0);
  const std::vector<std::string> reads = {"load", "ea:0", "ea:0", "ea:0", "ea:0", "ea:0", "ea:0", "ea:0", "ea:0", "ea:0", "ea:0"};
  ASSERT_GT(killinside(reads), 0) << "the probe never blocked inside a call";
  // The next process takes the lock the dead one held, in a bounded child of its own.
  const testhost::ChildResult after = testhost::runchild([] {
    alarm(30);
    portwrite(0x7C);
    printf("data=0x%02X", tixorsim_dataregister());
  });
  ASSERT_TRUE(after.exited) << "the lock of the killed process was never given back";
  EXPECT_EQ(after.output, "data=0x7C");
}

}  // namespace
