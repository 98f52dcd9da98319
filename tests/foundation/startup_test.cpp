// The load: the start-up's traffic on the port, and what unloading leaves alone.
#include <gtest/gtest.h>

#include "host.h"

using tixorsim::Transfer;

namespace {

struct Found {
  int found;
  int written;
};

class StartupTraffic : public testing::TestWithParam<Found> {};

TEST_P(StartupTraffic, ReadsTheDataRegisterOnceAndWritesTheInitialLevels) {
  tixorsim::reset(GetParam().found);
  testhost::Library library;
  const std::vector<Transfer> expected = {{false, 888, GetParam().found}, {true, 888, GetParam().written}};
  EXPECT_EQ(tixorsim::transfers(), expected);
  EXPECT_EQ(tixorsim_accesses(), 2u);
  EXPECT_EQ(tixorsim_openports(), 0);
}

INSTANTIATE_TEST_SUITE_P(FoundValues, StartupTraffic,
                         testing::Values(Found{0x00, 0xB0}, Found{0xFF, 0xBF}, Found{0x4C, 0xBC}, Found{0x30, 0xB0}));

}  // namespace
