/*
 * Runs the external trace readers as child processes and turns their text into values a test can
 * compare. The SPI path goes from a trace file through the decoder's printed lines to a list of
 * integers.
 */
#include "vcdreaders.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "program.h"

namespace testhost {

std::string contents(const std::string &path) {
  // A file that cannot be opened gives an empty string, not a failure of its own.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string reader(const std::vector<std::string> &argv) {
  const testhost::ChildResult run = testhost::runprogram(argv[0], argv, {"PATH=/usr/bin:/bin"});
  // This check does not stop the test: after a failed run the caller still gets whatever output
  // there was.
  EXPECT_TRUE(run.exited && run.status == 0) << argv[0] << " ended with " << run.status << ": " << run.errors
                                             << (run.status == 127 ? " (not installed? make setup installs it)" : "");
  return run.output;
}

std::vector<int> spiwords(const std::string &path, const std::string &line) {
  const std::string output = reader({"/usr/bin/sigrok-cli", "-I", "vcd:skip=2", "-i", path, "-P",
                                     "spi:clk=D7_clock:cs=D6_select_n:cpol=0:cpha=0:wordsize=10:miso=" + line, "-A",
                                     "spi=miso-data"});
  std::vector<int> words;
  std::istringstream in(output);
  for (std::string entry; std::getline(in, entry);) {
    unsigned word = 0;
    // The decoder prints words in hexadecimal, so "spi-1: 2AA" becomes 682; lines of another form
    // are skipped.
    if (sscanf(entry.c_str(), "spi-1: %X", &word) == 1) words.push_back(static_cast<int>(word));
  }
  return words;
}

}  // namespace testhost
