// The figures of one side of the benchmark, as its worker process hands them to the
// coordinator: one "key value" line each, the key dotted ("case.12.ns", "floor.ea.ratio").
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "exportcalls.h"

struct Side {
  std::string name;        // "sim" or "real"
  bool available = false;
  std::string reason;      // why not, when it is not available
  std::map<std::string, std::string> figures;

  std::optional<double> number(const std::string &key) const;
};

std::string casekey(size_t index, const char *figure);

// A library call held against its floor (floor.h), time for time, interleaved.
struct Comparison {
  const char *key;          // "ea", "sb": the figures are "floor.<key>.<figure>"
  const char *call;         // the case of exportcalls::cases() that is timed
  void (*floor)();          // the same system calls, made directly
  unsigned systemcalls;     // what both make
};

constexpr size_t comparisoncount = 2;
const Comparison *comparisons();

// The index of the case with this label in exportcalls::cases().
size_t caseindex(const char *label);
