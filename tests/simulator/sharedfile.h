// A shared interface in a private temporary folder, and simprobe processes that use it: the
// fixture of the tests that need more than one process on one interface.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"

namespace testhost {

class SharedFile : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;  // this process leaves the shared interface; the folder goes

  // The file of the shared interface (it does not exist before the first process uses it).
  const std::string &path() const { return path_; }

  // Runs simprobe with `requests` and `environment`, which shares the interface unless it
  // names a TIXOR_SIM_SHARED of its own (empty: an interface of the probe's own).
  ChildResult probe(const std::vector<std::string> &environment, const std::vector<std::string> &requests) const;

  // Runs simprobe on the shared interface with its text trace in a pipe of one page that
  // nobody reads, waits until the probe blocks writing the first line that does not fit, inside
  // its call on the device and holding the interface's lock, and kills it there with SIGKILL.
  // Returns which line's byte was the last to take effect (counted from 1: the same line for
  // the same page size), or -1 when the probe never blocked.
  int killinside(const std::vector<std::string> &requests) const;

 private:
  std::string folder_, path_;
};

// One byte written to the data register in an access of its own, through the simulator.
void portwrite(int byte);

}  // namespace testhost
