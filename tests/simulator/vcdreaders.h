// The programs that read the simulator's VCD traces in the tests, none of them written here:
// sigrok-cli (its VCD input and its spi decoder) and GTKWave's converters (make setup
// installs them).
#pragma once

#include <string>
#include <vector>

namespace testhost {

std::string contents(const std::string &path);

// Runs a reader with `argv` and gives its standard output; a failed run fails the test.
std::string reader(const std::vector<std::string> &argv);

// sigrok-cli's spi decoder on the converter lines: clock D7, select D6 (active low), data
// sampled on the rising clock edge, 10-bit words, most significant bit first. It starts after
// the start-up (2 µs of a trace with the clock set at 0), whose one write selects the
// converters and raises the clock at once, which the decoder would take for a bit. Gives the
// words of `line`, one per read.
std::vector<int> spiwords(const std::string &path, const std::string &line);

}  // namespace testhost
