// The converter model as the library drives it: every read gives the inputs' counts, from
// whatever lines the interface was found with, and after each of the two actions of ea.
#include <gtest/gtest.h>

#include "exporttypes.h"
#include "host.h"

namespace {

using testhost::IntOf;
using testhost::IntOfTwo;

constexpr int restore = 2;  // "RAZ pour impression"
constexpr int reinit = 3;   // "Réinitialisation"

// Counts that change with the found value and are never 0 together: a read that is one bit
// late, or samples the wrong line, cannot give them by chance.
unsigned count0for(int found) { return (found * 37u + 0x201) & 1023; }
unsigned count1for(int found) { return (1023 - found * 11u) & 1023; }

// One bit late: the first bit was shifted out before the read began.
unsigned onebitlate(unsigned count) { return (count << 1) & 1023; }

// The interface powered on with `found` on the data lines, then the library loaded.
int poweron(int found) {
  tixorsim::reset(found, count0for(found), count1for(found));
  return found;
}

struct Loaded {
  explicit Loaded(int found) : found(poweron(found)) {}
  int found;  // first: the interface is powered on before the load
  testhost::Library library;
  IntOf ea = library.function<IntOf>("ea");
  IntOfTwo sb = library.function<IntOfTwo>("sb");

  // Both channels, each by its own converter read.
  void expectcounts(const char *when) {
    EXPECT_EQ(ea(0), static_cast<int>(count0for(found))) << when << ", found 0x" << std::hex << found;
    EXPECT_EQ(ea(1), static_cast<int>(count1for(found))) << when << ", found 0x" << std::hex << found;
  }
};

TEST(ConverterRead, IsRightOnTheFirstReadAfterTheStartUpForEveryFoundValue) {
  for (int found = 0; found < 256 && !HasFailure(); ++found) {
    Loaded interface(found);
    interface.expectcounts("first reads after load");
  }
}

TEST(ConverterRead, IsRightAfterRestoreForEverySavedValue) {
  for (int found = 0; found < 256 && !HasFailure(); ++found) {
    Loaded interface(found);
    interface.ea(restore);
    ASSERT_EQ(tixorsim_dataregister(), found);
    interface.expectcounts("after restore");
  }
  // A value saved by a later initialisation: the one a converter read leaves.
  Loaded interface(0x4C);
  interface.ea(0);
  interface.ea(reinit);
  interface.ea(restore);
  ASSERT_EQ(tixorsim_dataregister(), 0x7C);
  interface.expectcounts("after restore of the lines a read left");
}

TEST(ConverterRead, IsRightAfterReinitialisationFromTheUsualStates) {
  for (int found = 0; found < 256 && !HasFailure(); ++found) {
    {
      Loaded interface(found);
      interface.ea(reinit);
      interface.expectcounts("after reinitialisation right after load");
    }
    {
      Loaded interface(found);
      interface.ea(0);
      interface.ea(reinit);
      interface.expectcounts("after a read and a reinitialisation");
    }
    {
      Loaded interface(found);
      interface.sb(1, 1);
      interface.sb(1, 3);
      interface.ea(reinit);
      interface.expectcounts("after relays switched and a reinitialisation");
    }
  }
}

TEST(ConverterRead, FollowsTheInputsFromReadToRead) {
  Loaded interface(0x05);
  const unsigned inputs[][2] = {{0, 1023}, {1023, 0}, {512, 1}, {1, 512}, {0x2AA, 0x155}, {0x155, 0x2AA}, {700, 700}};
  for (const auto &in : inputs) {
    tixorsim_setcount(0, in[0]);
    tixorsim_setcount(1, in[1]);
    EXPECT_EQ(interface.ea(0), static_cast<int>(in[0]));
    EXPECT_EQ(interface.ea(1), static_cast<int>(in[1]));
    interface.sb(static_cast<int>(in[0] & 1), 2);  // a relay write between reads changes nothing
  }
}

// The one sequence the lines cannot tell from a clock pulse: restoring a value with
// D5 = D4 = 1 and D7 = D6 = 0 starts a frame, and the reinitialisation right after raises the
// clock within it. The next read is one bit late; the one after it is right again.
TEST(ConverterRead, IsOneBitLateAfterRestoringAFrameStartThenReinitialising) {
  for (int found = 0; found < 256 && !HasFailure(); ++found) {
    Loaded interface(found);
    interface.ea(restore);
    interface.ea(reinit);
    const bool framestart = (found & 0xF0) == 0x30;
    const unsigned late = framestart ? onebitlate(count0for(found)) : count0for(found);
    EXPECT_EQ(interface.ea(0), static_cast<int>(late)) << "found 0x" << std::hex << found;
    interface.expectcounts("the read after");
  }
}

}  // namespace
