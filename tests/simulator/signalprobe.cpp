// Loads the library under the simulator configured from the environment and prints the
// counts of three reads of each input: "c0 c1" per line. It asks the simulator for the port
// descriptors left open at the end, which also links the simulator into the probe.
#include <cstdio>

#include "exporttypes.h"
#include "host.h"

int main() {
  testhost::Library library;
  auto ea = library.function<testhost::IntOf>("ea");
  for (int i = 0; i < 3; ++i) std::printf("%d %d\n", ea(0), ea(1));
  return tixorsim_openports();
}
