// The four relays on D0-D3: what sb writes, what it answers and what rsb reports back.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "families.h"

using families::Loaded;
using tixorsim::Transfer;

namespace {

TEST(Relays, FirstSwitchAfterLoadDrivesTheOtherThreeOffEvenWhenFoundOn) {
  Loaded loaded(0x0F);
  ASSERT_EQ(tixorsim_dataregister(), 0xBF);
  for (int relay = 0; relay < 4; ++relay) EXPECT_EQ(loaded.api.rsb(relay), 0) << "relay " << relay;

  EXPECT_EQ(loaded.api.sb(2, 1), 201);
  EXPECT_EQ(tixorsim::transfers(), (std::vector<Transfer>{{false, 888, 0xBF}, {true, 888, 0xB4}}));
  const std::vector<int> states = {loaded.api.rsb(0), loaded.api.rsb(1), loaded.api.rsb(2), loaded.api.rsb(3)};
  EXPECT_EQ(states, (std::vector<int>{0, 0, 1, 0}));
}

TEST(Relays, EverySwitchPutsAllFourImagesOnTheLines) {
  Loaded loaded(0x00);
  struct Step {
    int relay, value, write;
    std::vector<int> states;
  };
  const std::vector<Step> steps = {
      {0, 1, 0xB1, {1, 0, 0, 0}}, {1, 1, 0xB3, {1, 1, 0, 0}}, {2, 1, 0xB7, {1, 1, 1, 0}},
      {3, 1, 0xBF, {1, 1, 1, 1}}, {1, 0, 0xBD, {1, 0, 1, 1}}, {1, 0, 0xBD, {1, 0, 1, 1}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE("sb(" + std::to_string(s.relay) + ", " + std::to_string(s.value) + ")");
    tixorsim_cleartrace();
    loaded.api.sb(s.relay, s.value);
    EXPECT_EQ(tixorsim::datawrites(), std::vector<int>{s.write});
    const std::vector<int> states = {loaded.api.rsb(0), loaded.api.rsb(1), loaded.api.rsb(2), loaded.api.rsb(3)};
    EXPECT_EQ(states, s.states);
  }
}

struct Switch {
  int32_t relay;
  int32_t value;
  int32_t result;  // relay * 100 + value, wrapping in 32 bits
  bool on;         // only the value 1 switches on
};

void PrintTo(const Switch &s, std::ostream *os) { *os << "sb(" << s.relay << ", " << s.value << ")"; }

class SwitchValues : public testing::TestWithParam<Switch> {};

// Each value is tried from both states of the relay, so a value that leaves the relay alone
// shows as well as one that switches it the wrong way.
TEST_P(SwitchValues, OnlyOneSwitchesOnAndTheResultEchoesTheRequest) {
  const Switch s = GetParam();
  const int bit = 1 << s.relay;
  for (int from : {0, 1}) {
    SCOPED_TRACE(from == 1 ? "from on" : "from off");
    Loaded loaded(0x00);
    loaded.api.sb(s.relay, from);
    EXPECT_EQ(loaded.api.sb(s.relay, s.value), s.result);
    EXPECT_EQ(tixorsim_dataregister() & bit, s.on ? bit : 0);
    EXPECT_EQ(loaded.api.rsb(s.relay), s.on ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SwitchValues,
    testing::Values(Switch{0, 1, 1, true}, Switch{1, 1, 101, true}, Switch{2, 1, 201, true}, Switch{3, 1, 301, true},
                    Switch{3, 0, 300, false}, Switch{1, 2, 102, false}, Switch{1, 5, 105, false},
                    Switch{2, -1, 199, false}, Switch{0, 257, 257, false},      // low byte 1
                    Switch{0, 0x10001, 0x10001, false},                          // low half 1
                    Switch{3, INT32_MAX, -2147483349, false},                    // wraps
                    Switch{3, INT32_MIN, INT32_MIN + 300, false}, Switch{0, INT32_MIN, INT32_MIN, false},
                    Switch{2, -200, 0, false}));

// write_relays: D4-D7 as read, D0-D3 from the four images, whatever the lines held.
struct Drive {
  const char *name;
  int found;                                 // the data register at load
  std::vector<std::pair<int, int>> prepare;  // switches that set the other images
  int action;                                // then ea(action): 0 reads, 2 restores, -1 none
  int relay, value;                          // the switch under test
  int read, written;                         // its two transfers
};

void PrintTo(const Drive &d, std::ostream *os) { *os << d.name; }

class WriteRelays : public testing::TestWithParam<Drive> {};

TEST_P(WriteRelays, KeepsTheConverterLinesAndDrivesTheRelayLines) {
  const Drive d = GetParam();
  Loaded loaded(d.found);
  for (const auto &[relay, value] : d.prepare) loaded.api.sb(relay, value);
  if (d.action >= 0) loaded.api.ea(d.action);
  tixorsim_cleartrace();
  loaded.api.sb(d.relay, d.value);
  EXPECT_EQ(tixorsim::transfers(), (std::vector<Transfer>{{false, 888, d.read}, {true, 888, d.written}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRelays,
    testing::Values(
        // As a converter read leaves the register, images 1, 0, 0, 0.
        Drive{"AfterARead", 0x00, {}, 0, 0, 1, 0x70, 0x71},
        // Relays found on at load, all images off.
        Drive{"FoundOnAllOff", 0x0F, {}, -1, 0, 0, 0xBF, 0xB0},
        // Register restored to 0x00, all four images on.
        Drive{"AllOnOverZero", 0x00, {{0, 1}, {1, 1}, {2, 1}}, 2, 3, 1, 0x00, 0x0F},
        // Register restored to 0x3A, images 0, 1, 0, 1: the lines already match.
        Drive{"AlreadyAtImages", 0x3A, {{1, 1}}, 2, 3, 1, 0x3A, 0x3A},
        // Every converter line high: none of them may drop.
        Drive{"ConverterLinesHigh", 0xF0, {{2, 1}}, 2, 0, 1, 0xF0, 0xF5}),
    [](const testing::TestParamInfo<Drive> &info) { return std::string(info.param.name); });

}  // namespace
