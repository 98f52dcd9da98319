// A process that ends in the midst of a converter read, on the shared interface: the
// converters stay selected and in their frame, so the next process's first read is wrong (the
// library's start-up does not end a frame: its traffic is specified), and one more read,
// whose count is discarded, mends it. Ending by SIGKILL at every access of a read, and by a
// port failure at chosen ones.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sharedfile.h"
#include "tixorsim.h"

namespace {

using testhost::SharedFile;

// Counts that every shifted form differs from: a read that starts late in a frame cannot give
// them by chance.
constexpr int count0 = 0x2AA, count1 = 0x155;
constexpr int readaccesses = 43;  // of one converter read; the start-up makes 2 before them

struct NextProcess {
  int first, other, again;  // ea(0), ea(1), ea(0) of the process after the one that ended
};

class ReadCutShort : public SharedFile {
 protected:
  void SetUp() override {
    SharedFile::SetUp();
    ASSERT_EQ(tixorsim_share(path().c_str()), 0);
  }
  // The interface as at power-on, before each case.
  void poweron() { tixorsim::reset(0x4C, count0, count1); }
  NextProcess next() const {
    const testhost::ChildResult after = probe({}, {"load", "ea:0", "ea:1", "ea:0"});
    NextProcess reads{-1, -1, -1};
    EXPECT_EQ(sscanf(after.output.c_str(), "ea(0)=%d\nea(1)=%d\nea(0)=%d", &reads.first, &reads.other, &reads.again), 3)
        << after.output << after.errors;
    return reads;
  }
  // Within its frame: the frame begins with the read's second access and ends with its last.
  static bool inframe(int access) { return access >= 2 && access < readaccesses; }
  static void expectnext(const NextProcess &reads, bool poisoned, const std::string &when) {
    if (poisoned) {
      EXPECT_NE(reads.first, count0) << when << ": the first read after it starts within the old frame";
    } else {
      EXPECT_EQ(reads.first, count0) << when;
    }
    EXPECT_EQ(reads.other, count1) << when << ": one read mends it";
    EXPECT_EQ(reads.again, count0) << when;
  }
};

TEST_F(ReadCutShort, BySigkillAtEveryAccessOfTheRead) {
  // The probe is killed at the same line of its trace each time; reads of the status register
  // before its load (one line each) move that line through every access of a read.
  std::vector<bool> seen(readaccesses + 1);
  for (int leadin = 0; leadin < readaccesses && !HasFailure(); ++leadin) {
    poweron();
    std::vector<std::string> requests(leadin, "status");
    requests.push_back("load");
    requests.insert(requests.end(), 20, "ea:0");
    const int line = killinside(requests);
    ASSERT_GT(line, leadin + 2) << "the probe never blocked inside a read";
    const int access = (line - leadin - 3) % readaccesses + 1;  // the last of its read that took effect
    seen[access] = true;
    expectnext(next(), inframe(access), "killed after access " + std::to_string(access) + " of a read");
  }
  for (int access = 1; access <= readaccesses; ++access) EXPECT_TRUE(seen[access]) << "access " << access;
}

TEST_F(ReadCutShort, ByAPortFailure) {
  const struct {
    int access;  // of the process, whose transfer fails: the read's are 3 to 45
    bool poisoned;
  } cases[] = {
      {3, false},   // the read of the relay lines: nothing of a frame yet
      {4, false},   // the write that would begin the frame
      {5, true},    // the first rising clock edge
      {24, true},   // half way
      {44, true},   // the last falling clock edge
      {45, true},   // the write that would end the frame
  };
  for (const auto &c : cases) {
    poweron();
    const std::string fault = "TIXOR_SIM_FAIL=" + std::to_string(c.access) + ":transfer";
    const testhost::ChildResult failed = probe({fault}, {"load", "ea:0"});
    EXPECT_TRUE(failed.exited);
    EXPECT_EQ(failed.status, 1) << "the library's exit after its report: " << failed.errors;
    expectnext(next(), c.poisoned, fault);
  }
}

}  // namespace
