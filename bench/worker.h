// One side of the benchmark, measured in a process of its own and printed on the standard
// output as figures (figures.h) for the coordinator:
//   sim   the simulator preloaded into the process: port calls counted in its trace;
//   real  a private /dev/port (tests/support/portfile.h): system calls counted by tracing.
#pragma once

#include <string>

// Returns the process's exit status.
int runworker(const std::string &side, unsigned rounds);
