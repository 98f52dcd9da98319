// The benchmark's figures for people (a table on the standard output) and for programs (the
// same figures as JSON), each beside its target.
#pragma once

#include <string>

#include "figures.h"

struct Targets {
  double constantns = 10;     // every call that touches no port
  double floorratio = 1.03;   // ea and sb against their floor, on the real system calls
};

// Prints the table and writes the JSON file; false when the file cannot be written. A missed
// target is reported, not an error: times are the machine's as much as the library's.
bool report(const Side &sim, const Side &real, const std::string &jsonpath);
