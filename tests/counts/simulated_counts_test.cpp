// What every call of every export costs, as the simulator sees it: exactly its port-device
// calls (4 per access), the same on every repetition, no descriptor left open, and not one
// heap allocation.
#include <gtest/gtest.h>

#include <cctype>

#include "allocations.h"
#include "exportcalls.h"
#include "host.h"

namespace exportcalls {
// Test names and messages show the call ("sb(2, 1)"), not the bytes of the case.
void PrintTo(const Case &c, std::ostream *out) { *out << c.label; }
}  // namespace exportcalls

namespace {

using exportcalls::Case;

class ExportCost : public testing::TestWithParam<Case> {};

TEST_P(ExportCost, MakesExactlyItsPortCallsEveryTimeAndNeverAllocates) {
  const Case &c = GetParam();
  tixorsim::reset(0x00, 512, 256);
  testhost::Library library;
  void *function = library.symbol(c.symbol);
  ASSERT_NE(function, nullptr);

  constexpr unsigned repetitions = 3;
  tixorsim_cleartrace();
  const unsigned long before = allocations::count();
  exportcalls::call(c, function, repetitions);
  const unsigned long allocated = allocations::count() - before;

  EXPECT_EQ(tixorsim::events().size(), repetitions * c.systemcalls);
  EXPECT_EQ(allocated, 0u);
  EXPECT_EQ(tixorsim_openports(), 0);
}

std::string testname(const testing::TestParamInfo<Case> &info) {
  std::string name;
  for (char ch : info.param.label) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      name += ch;
    } else if (ch == '-') {
      name += "minus";
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryExport, ExportCost, testing::ValuesIn(exportcalls::cases()), testname);

}  // namespace
