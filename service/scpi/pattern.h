// Header patterns as SCPI documents them: "SYSTem:ERRor[:NEXT]?" has the long form in full
// and the short form in capitals, optional nodes in brackets, and a query mark. A written
// node matches when it equals the short or the long form, case-insensitively; its numeric
// suffix, if any, must be 1.
#pragma once

#include <string>
#include <vector>

#include "scpi/parser.h"

namespace service::scpi {

struct PatternNode {
  std::string longform;   // "ERROR"
  std::string shortform;  // "ERR"
  bool optional = false;
};

struct Pattern {
  bool common = false;  // "*IDN?": one node, matched exactly
  bool query = false;
  std::vector<PatternNode> nodes;
};

// Compiles a pattern; a malformed one is a programming error and throws std::logic_error.
Pattern compile(const std::string &text);

enum class Match { none, yes, badsuffix };

Match match(const Pattern &pattern, const std::vector<Node> &nodes, bool query, bool common);

}  // namespace service::scpi
