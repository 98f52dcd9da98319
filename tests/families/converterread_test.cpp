// The converter read as the port sees it, and the counts and volts that ea, ead and pead
// make of it.
#include <gtest/gtest.h>

#include <vector>

#include "families.h"

using families::Loaded;
using tixorsim::Transfer;

namespace {

constexpr int data = 888;
constexpr int status = 889;

// The transfers with the status register reduced to its two converter bits (6 and 7); the
// other status bits belong to the port, not to the interface.
std::vector<Transfer> convertertransfers() {
  std::vector<Transfer> out = tixorsim::transfers();
  for (Transfer &t : out) {
    if (!t.write && t.port == status) t.value &= 0xC0;
  }
  return out;
}

// The status bits the converters present while bit `bit` (9 = most significant) is out:
// channel 0 high on bit 6, channel 1 high as bit 7 at 0 (BUSY is inverted by the port).
int statusfor(unsigned count0, unsigned count1, int bit) {
  int value = 0;
  if ((count0 >> bit) & 1) value |= 0x40;
  if (!((count1 >> bit) & 1)) value |= 0x80;
  return value;
}

// One read written out: the data register read as `before`, relay levels R = before & 0x0F
// on every write, two status reads in each high phase of the clock.
std::vector<Transfer> expectedread(int before, unsigned count0, unsigned count1) {
  const int r = before & 0x0F;
  std::vector<Transfer> out = {{false, data, before}, {true, data, r | 0x30}};
  for (int bit = 9; bit >= 0; --bit) {
    const int sample = statusfor(count0, count1, bit);
    out.push_back({true, data, r | 0xB0});
    out.push_back({false, status, sample});
    out.push_back({false, status, sample});
    out.push_back({true, data, r | 0x30});
  }
  out.push_back({true, data, r | 0x70});
  return out;
}

TEST(ConverterRead, FirstReadAfterStartUpClocksTenBitsAndCarriesTheRelayLevels) {
  // D7-D4 found at 1, 1, 0, 0 must not leak into the read; D0 and D2 at 1 must stay on.
  Loaded loaded(0xC5, 0x2AA, 0x155);
  ASSERT_EQ(tixorsim_dataregister(), 0xB5);
  EXPECT_EQ(loaded.api.ea(0), 0x2AA);

  const std::vector<int> writes = tixorsim::datawrites();
  const std::vector<int> expectedwrites = {0x35, 0xB5, 0x35, 0xB5, 0x35, 0xB5, 0x35, 0xB5, 0x35, 0xB5, 0x35, 0xB5,
                                           0x35, 0xB5, 0x35, 0xB5, 0x35, 0xB5, 0x35, 0xB5, 0x35, 0x75};
  EXPECT_EQ(writes, expectedwrites);
  EXPECT_EQ(convertertransfers(), expectedread(0xB5, 0x2AA, 0x155));
  EXPECT_EQ(tixorsim_dataregister(), 0x75);
}

TEST(ConverterRead, LaterReadStartsFromTheLevelsThePreviousReadLeft) {
  Loaded loaded(0x05, 0x2AA, 0x155);
  EXPECT_EQ(loaded.api.ea(0), 0x2AA);
  tixorsim_cleartrace();
  EXPECT_EQ(loaded.api.ea(1), 0x155);
  EXPECT_EQ(convertertransfers(), expectedread(0x75, 0x2AA, 0x155));
  EXPECT_EQ(tixorsim_dataregister(), 0x75);
}

// Every relay level pattern: the writes carry it unchanged, and the status register is only
// read in a high phase of the clock, twice per phase, never before the first rising edge.
class RelayLevels : public testing::TestWithParam<int> {};

TEST_P(RelayLevels, AreCarriedByEveryWriteAndTheStatusIsOnlySampledWithTheClockHigh) {
  const int r = GetParam();
  Loaded loaded(r | ((15 - r) << 4), 1023, 0);
  EXPECT_EQ(loaded.api.ea(0), 1023);

  std::vector<int> expectedwrites = {r | 0x30};
  for (int bit = 0; bit < 10; ++bit) {
    expectedwrites.push_back(r | 0xB0);
    expectedwrites.push_back(r | 0x30);
  }
  expectedwrites.push_back(r | 0x70);
  EXPECT_EQ(tixorsim::datawrites(), expectedwrites);

  // Only the read's own writes count: a clock left high by the start-up is no rising edge.
  bool clockhigh = false;
  int samplesinphase = 0;
  int samples = 0;
  for (const Transfer &t : tixorsim::transfers()) {
    if (t.write) {
      const bool high = t.value & 0x80;
      if (clockhigh && !high) {
        EXPECT_EQ(samplesinphase, 2) << "status reads in one high phase of the clock";
      }
      if (high && !clockhigh) samplesinphase = 0;
      clockhigh = high;
    } else if (t.port == status) {
      EXPECT_TRUE(clockhigh) << "status read before a rising edge of the clock";
      ++samplesinphase;
      ++samples;
    }
  }
  EXPECT_EQ(samples, 20);
}

INSTANTIATE_TEST_SUITE_P(AllSixteen, RelayLevels, testing::Range(0, 16));

struct Counts {
  unsigned count0;
  unsigned count1;
};

void PrintTo(const Counts &c, std::ostream *os) { *os << "{" << c.count0 << ", " << c.count1 << "}"; }

// Both converters hold different counts at once, so a swapped channel, a reversed bit order
// or a wrong polarity shows on one of them.
class ConverterCounts : public testing::TestWithParam<Counts> {};

TEST_P(ConverterCounts, EachChannelReturnsItsOwnCount) {
  const Counts c = GetParam();
  Loaded loaded(0x00, c.count0, c.count1);
  EXPECT_EQ(loaded.api.ea(0), static_cast<int32_t>(c.count0));
  EXPECT_EQ(loaded.api.ea(1), static_cast<int32_t>(c.count1));
  EXPECT_EQ(loaded.api.ea(0), static_cast<int32_t>(c.count0));
}

std::vector<Counts> countcases() {
  std::vector<Counts> cases = {{0, 1023}, {1023, 0}, {0, 0}, {1023, 1023}, {0x2AA, 0x155}};
  for (int bit = 0; bit < 10; ++bit) cases.push_back({1u << bit, 1u << (9 - bit)});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ExtremesAndSingleBits, ConverterCounts, testing::ValuesIn(countcases()));

TEST(ConverterCounts, EveryCallConvertsAnew) {
  Loaded loaded(0x00, 100, 200);
  EXPECT_EQ(loaded.api.ea(0), 100);
  tixorsim_setcount(0, 101);
  tixorsim_setcount(1, 201);
  EXPECT_EQ(loaded.api.ea(1), 201);
  EXPECT_EQ(loaded.api.ea(0), 101);
}

struct Volts {
  unsigned count;
  double volts;
};

void PrintTo(const Volts &v, std::ostream *os) { *os << v.count << " -> " << v.volts; }

class Voltage : public testing::TestWithParam<Volts> {};

// Every voltage is exact in a double, so the comparisons are exact too.
TEST_P(Voltage, IsTheCountTimesFiveOver1024OnBothChannelsAndPeadStoresTheSame) {
  const Volts v = GetParam();
  Loaded loaded(0x00, v.count, 1023 - v.count);
  EXPECT_EQ(loaded.api.ead(0), v.volts);
  EXPECT_EQ(loaded.api.ead(1), (1023 - v.count) * 5.0 / 1024.0);
  EXPECT_EQ(*loaded.api.pead(0), v.volts);
  tixorsim_setcount(1, v.count);
  EXPECT_EQ(*loaded.api.pead(1), v.volts);
}

INSTANTIATE_TEST_SUITE_P(Scale, Voltage,
                         testing::Values(Volts{0, 0.0}, Volts{1, 0.0048828125}, Volts{512, 2.5},
                                         Volts{1023, 4.9951171875}));

}  // namespace
