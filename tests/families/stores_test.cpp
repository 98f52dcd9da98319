// The three result stores: nea's text, pead's and psad's reals. Each is one place that every
// call of its function overwrites.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "families.h"

using families::Loaded;

namespace {

TEST(NeaStore, IsOneAddressWhoseTextEachCallReplaces) {
  Loaded loaded(0x00);
  const char *first = loaded.api.nea(0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "CAN voie 0");

  EXPECT_EQ(loaded.api.nea(1), first);
  EXPECT_STREQ(first, "CAN voie 1");
  // The longest name, then a shorter one: the terminating NUL must come along.
  EXPECT_EQ(loaded.api.nea(2), first);
  EXPECT_STREQ(first, "RAZ pour impression");
  EXPECT_EQ(loaded.api.nea(0), first);
  EXPECT_STREQ(first, "CAN voie 0");
  EXPECT_EQ(loaded.api.nea(3), first);
  EXPECT_STREQ(first, "R\xE9initialisation");
  EXPECT_EQ(loaded.api.nea(7), first);
  EXPECT_STREQ(first, "");
}

TEST(PeadStore, IsOneAddressUpdatedByEveryCall) {
  Loaded loaded(0x00, 512, 1023);
  const double *store = loaded.api.pead(0);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(*store, 2.5);

  EXPECT_EQ(loaded.api.pead(1), store);
  EXPECT_EQ(*store, 4.9951171875);
  tixorsim_setcount(0, 1);
  EXPECT_EQ(loaded.api.pead(0), store);
  EXPECT_EQ(*store, 0.0048828125);
  EXPECT_EQ(loaded.api.pead(9), store);
  EXPECT_EQ(*store, -777.0);
  EXPECT_EQ(loaded.api.pead(3), store);
  EXPECT_EQ(*store, -3.7939453125);
}

TEST(PsadStore, IsItsOwnAddressAndLeavesTheCallersValueAlone) {
  Loaded loaded(0x00, 512, 0);
  double value = 1.5;
  const double *store = loaded.api.psad(3, &value);
  ASSERT_NE(store, nullptr);
  EXPECT_NE(store, &value);
  EXPECT_EQ(*store, 0.0);
  EXPECT_EQ(value, 1.5);

  // A signalling NaN keeps its bits: the value is only read, never loaded as a real.
  const uint64_t nanbits = 0x7FF0000000000001ull;
  std::memcpy(&value, &nanbits, sizeof value);
  EXPECT_EQ(loaded.api.psad(0, &value), store);
  EXPECT_EQ(*store, 0.0);
  uint64_t after;
  std::memcpy(&after, &value, sizeof after);
  EXPECT_EQ(after, nanbits);

  // pead has a store of its own.
  const double *peadstore = loaded.api.pead(0);
  EXPECT_NE(peadstore, store);
  EXPECT_EQ(*peadstore, 2.5);
  EXPECT_EQ(*store, 0.0);
}

TEST(AnalogOutput, WritingDoesNotChangeWhatIsReadBack) {
  Loaded loaded(0x00);
  const double value = 3.5;
  loaded.api.sa(0, 100);
  loaded.api.sad(0, 3.5);
  loaded.api.psad(0, &value);
  EXPECT_EQ(loaded.api.rsa(0), 2);
  EXPECT_EQ(loaded.api.rsad(0), 2.0);
  EXPECT_EQ(loaded.api.rsa(1), -777);
  EXPECT_EQ(loaded.api.rsad(-1), -777.0);
}

}  // namespace
