/*
 * Looks up a side's figures by their dotted keys and ties each floor comparison to its row in the
 * case table by label.
 */
#include "figures.h"

#include <cstdlib>
#include <cstring>

#include "floor.h"

std::optional<double> Side::number(const std::string &key) const {
  const auto found = figures.find(key);
  if (found == figures.end()) return std::nullopt;
  return strtod(found->second.c_str(), nullptr);
}

std::string casekey(size_t index, const char *figure) { return "case." + std::to_string(index) + "." + figure; }

const Comparison *comparisons() {
  // 172 is 43 port accesses of four system calls each (open, lseek, transfer, close); 8 is two
  // accesses.
  static const Comparison list[comparisoncount] = {
      {"ea", "ea(0)", floorconverterread, 172},
      {"sb", "sb(0, 1)", floorrelayswitch, 8},
  };
  return list;
}

size_t caseindex(const char *label) {
  const auto &table = exportcalls::cases();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].label == label) return i;
  }
  abort();  // a comparison names a case that the table does not have
}
