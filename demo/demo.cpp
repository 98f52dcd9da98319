// The port traffic behind what a host does, on the simulated interface: the start-up at
// load, one converter read and one relay switch, byte by byte. (tixor shows the results.)
//
// Usage: tixor-demo BUILD_DIR   (the folder that holds liblxtixor.so)
#include <cstdio>
#include <string>
#include <vector>

#include "lxtixor.hpp"
#include "tixorsim.h"

namespace {

void printtraffic(const char *what) {
  const std::vector<tixorsim::Transfer> transfers = tixorsim::transfers();
  std::printf("%s (%zu bytes):", what, transfers.size());
  for (const tixorsim::Transfer &t : transfers) {
    std::printf(" %s%d=%02X", t.write ? "W" : "R", t.port, t.value);
  }
  std::printf("\n");
  tixorsim_cleartrace();
}

}  // namespace

int main(int argc, char **argv) {
  const std::string path = std::string(argc > 1 ? argv[1] : ".") + "/liblxtixor.so";
  constexpr int found = 0x4C;
  tixorsim::reset(found, 300, 871);
  std::printf("Port traffic on the simulated interface (data register 0x%02X at power-on):\n", found);
  try {
    lxtixor::Library library(path);
    printtraffic("  start-up at load");
    const lxtixor::Reading reading = library.read(0);
    printtraffic(("  read of input 0 (" + std::to_string(reading.count) + " counts)").c_str());
    library.relay(2, true);
    printtraffic("  relay 2 on");
  } catch (const std::exception &error) {
    std::fprintf(stderr, "tixor-demo: %s\n", error.what());
    return 1;
  }
  return 0;
}
