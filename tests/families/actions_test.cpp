// The two actions on the analog-input channel numbers: 2 restores the data register for a
// printer, 3 initialises the interface again.
#include <gtest/gtest.h>

#include <vector>

#include "families.h"

using families::Loaded;
using tixorsim::Transfer;

namespace {

constexpr double scaledunavailable = -3.7939453125;  // -777 * 5 / 1024

TEST(RestorePrinter, WritesBackTheValueFoundAtLoad) {
  Loaded loaded(0x4C);
  EXPECT_EQ(loaded.api.ea(2), -777);
  EXPECT_EQ(tixorsim::transfers(), (std::vector<Transfer>{{true, 888, 0x4C}}));

  tixorsim_cleartrace();
  EXPECT_EQ(loaded.api.ead(2), scaledunavailable);
  EXPECT_EQ(tixorsim::transfers(), (std::vector<Transfer>{{true, 888, 0x4C}}));
  EXPECT_EQ(*loaded.api.pead(2), scaledunavailable);
}

TEST(InitInterface, SavesTheRegisterAsFoundThenAndRestorePrinterWritesThatByte) {
  Loaded loaded(0x4C, 300, 0);
  EXPECT_EQ(loaded.api.ea(0), 300);
  ASSERT_EQ(tixorsim_dataregister(), 0x7C);  // D7-D4 at 0, 1, 1, 1 after a read

  tixorsim_cleartrace();
  EXPECT_EQ(loaded.api.ea(3), -777);
  EXPECT_EQ(tixorsim::transfers(), (std::vector<Transfer>{{false, 888, 0x7C}, {true, 888, 0xBC}}));

  tixorsim_cleartrace();
  EXPECT_EQ(loaded.api.ea(2), -777);
  EXPECT_EQ(tixorsim::datawrites(), std::vector<int>{0x7C}) << "the byte saved by the last init_interface";

  tixorsim_cleartrace();
  EXPECT_EQ(loaded.api.ead(3), scaledunavailable);
  EXPECT_EQ(tixorsim::transfers(), (std::vector<Transfer>{{false, 888, 0x7C}, {true, 888, 0xBC}}));
}

// After either action the next read gets its count from the first bit on.
TEST(Actions, LeaveTheConvertersReadyForAFullRead) {
  Loaded loaded(0x4C, 0x201, 0x102);
  EXPECT_EQ(loaded.api.ea(0), 0x201);
  EXPECT_EQ(loaded.api.ea(3), -777);
  EXPECT_EQ(loaded.api.ea(0), 0x201);
  EXPECT_EQ(loaded.api.ea(2), -777);
  EXPECT_EQ(loaded.api.ea(1), 0x102);
}

struct Restore {
  const char *name;
  int found;        // the data register at load
  int relay;        // switched before the restore
  int value;
  int afterswitch;  // the register after that switch
  int nextrelay;    // switched after the restore
  int nextvalue;
  int nextwrite;    // what that switch writes: all four images again
};

void PrintTo(const Restore &r, std::ostream *os) { *os << r.name; }

class RestoreAndRelays : public testing::TestWithParam<Restore> {};

TEST_P(RestoreAndRelays, RestoreChangesTheLinesNotTheStateAndTheNextSwitchDrivesThemBack) {
  const Restore r = GetParam();
  Loaded loaded(r.found);
  loaded.api.sb(r.relay, r.value);
  ASSERT_EQ(tixorsim_dataregister(), r.afterswitch);
  const int statebefore = loaded.api.rsb(r.relay);

  EXPECT_EQ(loaded.api.ea(2), -777);
  EXPECT_EQ(tixorsim_dataregister(), r.found);
  EXPECT_EQ(loaded.api.rsb(r.relay), statebefore) << "rsb reports what was commanded, not the lines";

  tixorsim_cleartrace();
  loaded.api.sb(r.nextrelay, r.nextvalue);
  EXPECT_EQ(tixorsim::transfers(), (std::vector<Transfer>{{false, 888, r.found}, {true, 888, r.nextwrite}}));
  EXPECT_EQ(loaded.api.rsb(r.relay), statebefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreAndRelays,
    testing::Values(
        // Relay 0 on; the found value has D0 = 0, so the restore switches it off on the line.
        Restore{"RelayOnRestoredOff", 0x40, 0, 1, 0xB1, 1, 0, 0x41},
        // Relays found on and driven off; the restore switches all four on again on the lines.
        Restore{"RelaysOffRestoredOn", 0x0F, 0, 0, 0xB0, 3, 0, 0x00}),
    [](const testing::TestParamInfo<Restore> &info) { return std::string(info.param.name); });

}  // namespace
