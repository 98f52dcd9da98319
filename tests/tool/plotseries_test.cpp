// The series behind the plot of a recording: exact while the samples are few, bounded however
// many come, and never losing a peak when it thins them out.
#include <gtest/gtest.h>

#include <algorithm>

#include "tixor.h"

namespace {

TEST(PlotSeries, KeepsEverySampleWhileTheyAreFew) {
  tixor::PlotSeries series(0.1);
  for (int k = 0; k < 50; ++k) {
    const int counts[2] = {k, 1023 - k};
    series.add(0.1 * k + 0.003, counts);
  }
  EXPECT_EQ(series.samples(), 50u);
  for (int channel = 0; channel < 2; ++channel) {
    const auto points = series.line(channel);
    ASSERT_EQ(points.size(), 50u);
    for (int k = 0; k < 50; ++k) {
      EXPECT_DOUBLE_EQ(points[k].seconds, 0.1 * k + 0.003);
      EXPECT_EQ(points[k].count, channel == 0 ? k : 1023 - k);
    }
  }
}

TEST(PlotSeries, StaysBoundedAndKeepsThePeaksOfAnyLength) {
  // Ten million samples of a slow triangle with one spike each way: a few thousand points,
  // in the order of time, the spikes among them.
  tixor::PlotSeries series(0.0001);
  const long total = 10000000, up = 6543210, down = 123457;
  for (long k = 0; k < total; ++k) {
    const int triangle = static_cast<int>(k / 1000 % 1000) + 10;
    const int counts[2] = {k == up ? 1023 : triangle, k == down ? 0 : triangle};
    series.add(0.0001 * static_cast<double>(k), counts);
  }
  EXPECT_EQ(series.samples(), static_cast<size_t>(total));
  for (int channel = 0; channel < 2; ++channel) {
    const auto points = series.line(channel);
    EXPECT_LE(points.size(), 4096u);
    EXPECT_GE(points.size(), 1024u);
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                               [](const auto &a, const auto &b) { return a.seconds < b.seconds; }));
    const auto [low, high] = std::minmax_element(points.begin(), points.end(),
                                                 [](const auto &a, const auto &b) { return a.count < b.count; });
    if (channel == 0) {
      EXPECT_EQ(high->count, 1023);
      EXPECT_DOUBLE_EQ(high->seconds, 0.0001 * up);
      EXPECT_EQ(low->count, 10);
    } else {
      EXPECT_EQ(low->count, 0);
      EXPECT_DOUBLE_EQ(low->seconds, 0.0001 * down);
      EXPECT_EQ(high->count, 1009);
    }
  }
  EXPECT_DOUBLE_EQ(series.last(), 0.0001 * (total - 1));
}

}  // namespace
