// Converter inputs that follow a signal: the count a read of the library returns at a given
// simulated time, the noise series, the running clock, and the environment forms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "exporttypes.h"
#include "host.h"

namespace {

using testhost::IntOf;

// The library is loaded when the fixture is constructed, before SetUp, so its start-up accesses
// come before the reset. library_ must stay declared ahead of ea_, which is looked up in it.
class Signals : public testing::Test {
 protected:
  void SetUp() override { tixorsim::reset(0x4C); }
  // The time is set last before the read, so the conversion happens within microseconds of
  // `seconds`.
  int countat(int channel, const tixorsim_signal &signal, double seconds) {
    tixorsim::setsignal(channel, signal);
    tixorsim_settime(seconds);
    return ea_(channel);
  }
  testhost::Library library_;
  IntOf ea_ = library_.function<IntOf>("ea");
};

// The expected count is volts * 1024 / 5, rounded and kept within 0 to 1023: 1 V gives 204.8 and
// so 205, while 5 V gives 1024 and so 1023.
struct Case {
  const char *what;
  tixorsim_signal signal;
  double seconds;
  int count;
};

// Periodic signals depend on the time within the period. The ramp from 1 to 3 V over 4 s is, at 9
// s, 1 s into its third period: 1.5 V, or 307. The square wave is low in the first half of its
// period, so 2.25 s with a period of 2 s is low again.
TEST_F(Signals, CountIsTheRoundedAndClampedVoltsOfTheSignalAtTheTime) {
  const Case cases[] = {
      {"volts 2.5", tixorsim::volts(2.5), 0, 512},
      {"volts rounds up from half a count", tixorsim::volts(100.5 * 5 / 1024), 0, 101},
      {"volts rounds down below half", tixorsim::volts(100.49 * 5 / 1024), 0, 100},
      {"below 0 V", tixorsim::volts(-1), 0, 0},
      {"at 5 V and above", tixorsim::volts(5), 0, 1023},
      {"ramp start", tixorsim::ramp(1, 3, 4), 0, 205},
      {"ramp middle", tixorsim::ramp(1, 3, 4), 2, 410},
      {"ramp starts again each period", tixorsim::ramp(1, 3, 4), 9, 307},
      {"falling ramp", tixorsim::ramp(4, 0, 2), 1.5, 205},
      {"sine offset at 0", tixorsim::sine(2, 2.5, 4), 0, 512},
      {"sine peak", tixorsim::sine(2, 2.5, 4), 1, 922},
      {"sine trough", tixorsim::sine(2, 2.5, 4), 3, 102},
      {"sine clipped at the top", tixorsim::sine(4, 2.5, 4), 1, 1023},
      {"square low half", tixorsim::square(1, 4, 2), 0.5, 205},
      {"square high half", tixorsim::square(1, 4, 2), 1.5, 819},
      {"square next period", tixorsim::square(1, 4, 2), 2.25, 205},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(countat(0, c.signal, c.seconds), c.count) << c.what;
    EXPECT_EQ(countat(1, c.signal, c.seconds), c.count) << c.what << " on channel 1";
  }
}

TEST_F(Signals, EachInputFollowsItsOwnSignal) {
  tixorsim::setsignal(0, tixorsim::volts(1));
  tixorsim::setsignal(1, tixorsim::square(0, 5, 1));
  // 0.75 s lies in the high half of the 1 s square wave, so input 1 is at 5 V and reads 1023.
  tixorsim_settime(0.75);
  EXPECT_EQ(ea_(0), 205);
  EXPECT_EQ(ea_(1), 1023);
  tixorsim_setcount(1, 77);  // a fixed count replaces the signal
  EXPECT_EQ(ea_(1), 77);
  EXPECT_EQ(ea_(0), 205);
}

TEST_F(Signals, NoiseIsANewDrawPerConversionWithinTheSpreadAndRepeatsForTheSameSeed) {
  const auto series = [&](unsigned seed) {
    // Each series starts from a reset and sets its signal anew, so the seed is what tells one from
    // another.
    tixorsim::reset(0x4C);
    tixorsim::setsignal(0, tixorsim::noise(2.5, 0.5, seed));
    std::vector<int> counts;
    for (int i = 0; i < 200; ++i) counts.push_back(ea_(0));
    return counts;
  };
  const std::vector<int> first = series(7), again = series(7), other = series(8);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  double sum = 0;
  for (int count : first) {
    EXPECT_GE(count, 410);  // 2.0 V
    EXPECT_LE(count, 614);  // 3.0 V
    sum += count;
  }
  // The seed is fixed and its series repeats, so this check on the mean does not vary from run to
  // run.
  EXPECT_NEAR(sum / 200, 512, 15);
  // The spread allows 205 different counts, 410 to 614. More than 100 of them in 200 reads shows
  // that a draw is not held from read to read.
  EXPECT_GT(std::set<int>(first.begin(), first.end()).size(), 100u);
}

TEST_F(Signals, TheClockRunsFromTheResetUnlessATestSetsIt) {
  tixorsim::reset(0x4C);
  tixorsim::setsignal(0, tixorsim::ramp(0, 5, 10));  // about 102 counts a second
  const int atstart = ea_(0);
  usleep(200000);
  const int later = ea_(0);
  EXPECT_LT(atstart, 102);
  // 200 ms are worth about 20 counts, and 15 leaves some room. There is no upper bound, since a
  // sleep may last longer than asked.
  EXPECT_GE(later - atstart, 15);
  tixorsim_settime(5);
  EXPECT_EQ(ea_(0), 512);
  usleep(20000);
  // On a running clock the 20 ms would add about 2 counts.
  EXPECT_EQ(ea_(0), 512) << "a set time moves with the bytes transferred only";
  tixorsim::reset(0x4C, 300);
  EXPECT_EQ(ea_(0), 300) << "the reset goes back to fixed counts";
}

// A set clock moves 1 µs per byte transferred: a frame starts at the second byte of a read,
// and a read is 43 bytes.
TEST_F(Signals, ASetClockMovesOneMicrosecondPerByteTransferred) {
  tixorsim::setsignal(0, tixorsim::ramp(0, 5, 1e-3));  // 1.024 counts a microsecond
  tixorsim_settime(0);
  EXPECT_EQ(ea_(0), 1);   // converted at 1 µs
  // The first read moved the clock to 43 µs, and this one converts a byte later: 44 * 1.024 is
  // 45.06, so 45.
  EXPECT_EQ(ea_(0), 45);  // at 44 µs
  tixorsim_settime(0.5e-3);
  EXPECT_EQ(ea_(0), 513);  // at 501 µs
}

// Runs signalprobe with these two variables as its whole environment. The strings must live until
// execle, because env holds pointers into them. Status 127 means the program could not be started,
// and differs from both 0 and 78.
std::string probe(const std::string &ch0, const std::string &ch1, testhost::ChildResult &result) {
  result = testhost::runchild([&] {
    std::string a = "TIXOR_SIM_CH0=" + ch0, b = "TIXOR_SIM_CH1=" + ch1;
    char *env[] = {a.data(), b.data(), nullptr};
    execle(SIGNALPROBE_PATH, SIGNALPROBE_PATH, nullptr, env);
    _exit(127);
  });
  return result.output;
}

TEST(SignalSettings, EnvironmentFormsGiveTheirSignals) {
  // The clock runs here, so periods of 1000 s keep the signals at their start during the short
  // run: the ramp from 4 V still gives 819, the square wave its low 205.
  const struct {
    const char *ch0;
    const char *ch1;
    const char *output;
  } cases[] = {
      {"300", "0x3FF", "300 1023\n300 1023\n300 1023\n"},
      {"volts:2.5", "volts:1e-3", "512 0\n512 0\n512 0\n"},
      {"square:1:4:1000", "ramp:4:0:1000", "205 819\n205 819\n205 819\n"},
      {"sine:2:2.5:1000", "volts:-3", "512 0\n512 0\n512 0\n"},
  };
  for (const auto &c : cases) {
    testhost::ChildResult result;
    EXPECT_EQ(probe(c.ch0, c.ch1, result), c.output) << c.ch0 << " " << c.ch1 << ": " << result.errors;
    EXPECT_EQ(result.status, 0);
  }
  testhost::ChildResult first, second;
  EXPECT_EQ(probe("noise:2.5:1:42", "0", first), probe("noise:2.5:1:42", "0", second));
}

TEST(SignalSettings, MalformedSignalsStopTheProcessNamingTheVariableAndTheForms) {
  // Several are near misses of good forms: a period of 0 or less, a field missing or left over, a
  // negative spread, and a seed of 4294967296, one more than 32 bits hold. A negative voltage is
  // accepted, as volts:-3 above, but a negative count is not.
  const char *malformed[] = {"1024",       "-1",         "sine:1:2",     "sine:1:2:0", "ramp:0:5:-1",
                             "square:a:1:1", "volts:",   "volts:nan",    "volts:inf",  "noise:1:-0.5:3",
                             "noise:1:1:-3", "noise:1:1:4294967296", "noise:1:1:1.5", "triangle:1:2:3",
                             "volts:1:2",  "sine:1:2:3:"};
  for (const char *text : malformed) {
    testhost::ChildResult result;
    // Input 0 gets a good value, so the message has to name the second variable.
    probe("0", text, result);
    EXPECT_TRUE(result.exited) << text;
    EXPECT_EQ(result.status, 78) << text;
    EXPECT_EQ(result.output, "") << text;
    const std::string expected = std::string("tixorsim: TIXOR_SIM_CH1=\"") + text + "\" is not valid: expected a count";
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(result.errors.rfind(expected, 0), 0u) << result.errors;
    EXPECT_NE(result.errors.find("sine:AMPLITUDE:OFFSET:PERIOD"), std::string::npos) << text;
  }
}

}  // namespace
