/*
 * Compiles the text of a header pattern into nodes and compares parsed headers with them.
 * compile() throws on malformed text, so match() can rely on at least one node, each with a short
 * form. match() first compares the query and common flags, then lets matchfrom() walk both node
 * lists by recursion, trying optional nodes as present and then as left out.
 */
#include "scpi/pattern.h"

#include <cctype>
#include <stdexcept>

namespace service::scpi {

namespace {

// "ERRor" gives the long form ERROR and the short form ERR, from its capitals. Empty text has no
// capitals and so throws too.
PatternNode compilenode(const std::string &text, bool optional) {
  PatternNode node;
  node.optional = optional;
  for (char c : text) {
    if (!std::isalpha(static_cast<unsigned char>(c))) throw std::logic_error("pattern node '" + text + "'");
    node.longform += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::isupper(static_cast<unsigned char>(c))) node.shortform += c;
  }
  if (node.shortform.empty()) throw std::logic_error("pattern node '" + text + "' has no short form");
  return node;
}

// Whether written[i...] matches pattern nodes [j...]; `suffixes` is set when the match
// needed a node whose suffix is not 1.
bool matchfrom(const std::vector<PatternNode> &pattern, size_t j, const std::vector<Node> &written, size_t i,
               bool &badsuffix) {
  if (j == pattern.size()) return i == written.size();
  const PatternNode &node = pattern[j];
  if (i < written.size() && (written[i].mnemonic == node.longform || written[i].mnemonic == node.shortform)) {
    // A local flag, so that an attempt that fails further on leaves the caller's badsuffix
    // untouched.
    bool deeper = false;
    if (matchfrom(pattern, j + 1, written, i + 1, deeper)) {
      // No suffix (-1) and 1 are equal here. "SYST2:ERR" still matches SYSTem:ERRor, but as
      // badsuffix rather than none.
      badsuffix = deeper || (written[i].suffix != -1 && written[i].suffix != 1);
      return true;
    }
  }
  // Leaves the optional node out and keeps the written position: "SYST:ERR" matches
  // "SYSTem:ERRor[:NEXT]" because NEXT is skipped here.
  return node.optional && matchfrom(pattern, j + 1, written, i, badsuffix);
}

}  // namespace

Pattern compile(const std::string &text) {
  Pattern pattern;
  std::string body = text;
  if (!body.empty() && body.back() == '?') {
    pattern.query = true;
    body.pop_back();
  }
  if (!body.empty() && body[0] == '*') {
    pattern.common = true;
    std::string name;
    for (char c : body) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The asterisk stays in the name, as in the node that the parser builds for a common header.
    pattern.nodes.push_back({name, name, false});
    return pattern;
  }
  size_t i = 0;
  while (i < body.size()) {
    bool optional = false;
    if (body[i] == '[') {
      optional = true;
      ++i;
    }
    // The colon comes after the bracket, as in "[:NEXT]". Any other stray character gives an empty
    // node, on which compilenode() throws, so the loop cannot stall.
    if (i < body.size() && body[i] == ':') ++i;
    size_t end = i;
    while (end < body.size() && std::isalpha(static_cast<unsigned char>(body[end]))) ++end;
    pattern.nodes.push_back(compilenode(body.substr(i, end - i), optional));
    i = end;
    if (optional) {
      if (i >= body.size() || body[i] != ']') throw std::logic_error("pattern '" + text + "': ']' expected");
      ++i;
    }
  }
  if (pattern.nodes.empty()) throw std::logic_error("empty pattern");
  return pattern;
}

Match match(const Pattern &pattern, const std::vector<Node> &nodes, bool query, bool common) {
  if (pattern.common != common || pattern.query != query) return Match::none;
  if (common) return nodes.size() == 1 && nodes[0].mnemonic == pattern.nodes[0].longform ? Match::yes : Match::none;
  bool badsuffix = false;
  if (!matchfrom(pattern.nodes, 0, nodes, 0, badsuffix)) return Match::none;
  return badsuffix ? Match::badsuffix : Match::yes;
}

}  // namespace service::scpi
