// The VCD trace as programs that nobody here wrote read it: sigrok-cli's VCD input gives the
// line levels at chosen times, sigrok's spi decoder gives back the converters' counts, GTKWave's
// reader (vcd2fst, read back with fst2vcd) sees the changes the file holds; a run with the clock
// set writes the same trace byte for byte; a shared interface keeps one trace.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host.h"
#include "sharedfile.h"
#include "tixorsim.h"
#include "vcdreaders.h"

namespace {

using testhost::contents;
using testhost::reader;
using testhost::spiwords;
using Ea = int(__attribute__((stdcall)) *)(int);

const std::vector<std::string> lines = {"D0_relay_A", "D1_relay_B",   "D2_relay_C", "D3_relay_D", "D4_power",
                                        "D5_power",   "D6_select_n",  "D7_clock",   "S3_error_n", "S4_select",
                                        "S5_paper_out", "S6_ch0_data", "S7_ch1_data_n"};

// The changes of each signal, by name, as a VCD text holds them: (time, value), with a value
// that repeats the one before left out.
using Changes = std::map<std::string, std::vector<std::pair<long, std::string>>>;

Changes changesof(const std::string &text) {
  std::map<std::string, std::string> names;  // identifier -> name
  Changes changes;
  std::istringstream in(text);
  long time = 0;
  const auto change = [&](const std::string &id, const std::string &value) {
    auto &list = changes[names[id]];
    if (list.empty() || list.back().second != value) list.emplace_back(time, value);
  };
  for (std::string token; in >> token;) {
    if (token == "$date" || token == "$version" || token == "$comment" || token == "$timescale") {
      while (in >> token && token != "$end") continue;
    } else if (token == "$var") {
      std::string type, size, id, name;
      in >> type >> size >> id >> name;
      names[id] = name;
    } else if (token[0] == '#') {
      time = std::stol(token.substr(1));
    } else if (token[0] == 'b') {
      std::string id;
      in >> id;
      change(id, token.substr(1));
    } else if ((token[0] == '0' || token[0] == '1') && token.size() > 1) {
      change(token.substr(1), token.substr(0, 1));
    }
  }
  return changes;
}

class Vcd : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "tixorsim-vcd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/read.vcd";
  }
  void TearDown() override {
    tixorsim_setvcd(nullptr, 0);
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  // The interface powered on with 0x4C on the data lines and the clock set at 0, traced from
  // there: the library's start-up and one converter read.
  void traceread(unsigned count0, unsigned count1, bool buses = false) {
    tixorsim::reset(0x4C, count0, count1);
    tixorsim_settime(0);
    ASSERT_EQ(tixorsim_setvcd(path_.c_str(), buses), 0);
    testhost::Library library;
    library.function<Ea>("ea")(0);
    tixorsim_setvcd(nullptr, 0);
  }
  std::string folder_, path_;
};

TEST_F(Vcd, SigrokReadsTheLinesLevelsAtEachMicrosecond) {
  traceread(0x2AA, 0x155);
  const std::string csv = reader({"/usr/bin/sigrok-cli", "-I", "vcd", "-i", path_, "-O", "csv"});
  std::string names;
  for (const std::string &line : lines) names += (names.empty() ? "" : ", ") + line;
  EXPECT_NE(csv.find("; Channels (13/13): " + names + "\n"), std::string::npos) << csv;
  std::vector<std::string> rows;  // one a microsecond from 0: D0 to D7, then S3 to S7
  std::istringstream in(csv);
  for (std::string row; std::getline(in, row);) {
    if (!row.empty() && (row[0] == '0' || row[0] == '1')) rows.push_back(row);
  }
  // The start-up writes 0xBC at 1 µs; the read writes 0x3C at 3 µs (its frame begins: the
  // first bits, 1 of 0x2AA and 0 of 0x155, inverted on S7), raises the clock at 4, lowers it at
  // 7 (the next bits, 0 and 1), and after its tenth bit deselects the converters at 44.
  const struct {
    size_t at;
    const char *levels;
  } expected[] = {
      {0, "0,0,1,1,0,0,1,0,1,1,0,0,1"}, {1, "0,0,1,1,1,1,0,1,1,1,0,0,1"}, {3, "0,0,1,1,1,1,0,0,1,1,0,1,1"},
      {4, "0,0,1,1,1,1,0,1,1,1,0,1,1"}, {7, "0,0,1,1,1,1,0,0,1,1,0,0,0"}, {44, "0,0,1,1,1,1,1,0,1,1,0,0,1"},
  };
  ASSERT_EQ(rows.size(), 45u) << "0 to 44 µs, the end of the trace written at 45";
  for (const auto &e : expected) EXPECT_EQ(rows[e.at], e.levels) << "at " << e.at << " µs";
}

TEST_F(Vcd, SigrokSpiDecoderGivesBackTheCountsOfBothChannels) {
  const int counts[][2] = {{0, 1023}, {1, 682}, {512, 512}, {682, 1}, {1023, 0}};
  for (const auto &c : counts) {
    traceread(c[0], c[1]);
    EXPECT_EQ(spiwords(path_, "S6_ch0_data"), std::vector<int>{c[0]}) << "channel 0 at " << c[0];
    // Channel 1 comes through status bit 7, which the port presents inverted.
    EXPECT_EQ(spiwords(path_, "S7_ch1_data_n"), std::vector<int>{1023 - c[1]}) << "channel 1 at " << c[1];
  }
}

TEST_F(Vcd, GtkwavesReaderSeesTheChangesTheFileHolds) {
  for (bool buses : {false, true}) {
    traceread(0x2AA, 0x155, buses);
    const std::string fst = folder_ + "/read.fst";
    reader({"/usr/bin/vcd2fst", path_, fst});
    const Changes written = changesof(contents(path_)), read = changesof(reader({"/usr/bin/fst2vcd", fst}));
    EXPECT_EQ(written.size(), buses ? 15u : 13u);
    EXPECT_EQ(read, written) << (buses ? "with buses" : "lines only");
    if (buses) {
      EXPECT_EQ(written.at("data").front(), std::make_pair(0L, std::string("01001100")));
    }
  }
}

using testhost::SharedFile;

TEST_F(SharedFile, ARunWithTheClockSetWritesTheSameTraceByteForByte) {
  const std::string first = path() + "-1.vcd", second = path() + "-2.vcd";
  for (const std::string &vcd : {first, second}) {
    const testhost::ChildResult run =
        probe({"TIXOR_SIM_SHARED=", "TIXOR_SIM_VCD=" + vcd, "TIXOR_SIM_TIME=0", "TIXOR_SIM_DATA=0x4C",
               "TIXOR_SIM_CH0=noise:2.5:2:7", "TIXOR_SIM_CH1=sine:2:2.5:1e-3"},
              {"load", "ea:0", "ea:1", "sb:1:2", "ea:0"});
    EXPECT_EQ(run.status, 0) << run.errors;
  }
  const std::string trace = contents(first);
  EXPECT_GT(trace.size(), 1000u);
  EXPECT_EQ(trace, contents(second));
  unlink(first.c_str());
  unlink(second.c_str());
}

TEST_F(SharedFile, KeepsOneTraceForTheInterface) {
  const std::string trace = path() + ".vcd", other = path() + "-other.vcd";
  const std::string shared = "TIXOR_SIM_SHARED=" + path();
  EXPECT_EQ(probe({shared, "TIXOR_SIM_TIME=0", "TIXOR_SIM_VCD=" + trace}, {"load", "ea:0"}).status, 0);
  const std::string alone = contents(trace);
  // A second process names the same file by another path: it adds to the trace.
  const std::string sametrace = "TIXOR_SIM_VCD=" + path().substr(0, path().rfind('/')) + "/./interface.vcd";
  EXPECT_EQ(probe({shared, sametrace}, {"load", "ea:1"}).status, 0);
  const std::string both = contents(trace);
  ASSERT_TRUE(both.starts_with(alone)) << "the file goes on";
  EXPECT_EQ(both.find("$enddefinitions"), both.rfind("$enddefinitions")) << "one header";
  long last = -1;
  std::istringstream in(both);
  for (std::string token; in >> token;) {
    if (token[0] != '#') continue;
    EXPECT_GT(std::stol(token.substr(1)), last) << "times grow";
    last = std::stol(token.substr(1));
  }
  // The select line: low from power-on (0x00), high after the first read, low again at the
  // second process's start-up, high after its read.
  EXPECT_EQ(changesof(both).at("D6_select_n").size(), 4u);
  // A third names another file: the trace moves there, and the first file ends with its time.
  EXPECT_EQ(probe({shared, "TIXOR_SIM_VCD=" + other}, {"load"}).status, 0);
  const std::string ended = contents(trace);
  EXPECT_TRUE(ended.starts_with(both));
  EXPECT_EQ(ended.substr(both.size()), "#" + std::to_string(last + 1) + "\n");
  EXPECT_TRUE(contents(other).starts_with("$version tixorsim $end\n"));
  const Changes moved = changesof(contents(other));  // begins with the lines as the read left them (0x7C)
  EXPECT_EQ(moved.at("D6_select_n").front().second, "1");
  EXPECT_EQ(moved.at("D7_clock").front().second, "0");
  unlink(trace.c_str());
  unlink(other.c_str());
}

}  // namespace
