// Splits one program message (a line without its newline) into program message units, as
// IEEE 488.2 gives their syntax: a header (common "*IDN?" or compound ":MEAS:VOLT?"), then
// parameters after white space, separated by commas; units separated by semicolons.
//
// The parser hands out one unit at a time, so that the units before a syntax error are
// executed, as an instrument does, and the rest of the message is discarded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scpi/errors.h"

namespace service::scpi {

// One node of a compound header as written: its mnemonic in upper case and its numeric
// suffix ("MEAS2" is MEAS with 2; -1 when there is none).
struct Node {
  std::string mnemonic;
  int suffix = -1;
};

// One entry of a channel list: a channel, or a range first:last.
struct Range {
  long first;
  long last;
};

// A parameter as written.
struct Token {
  enum Kind { number, word, string, channels, block } kind;
  std::string text;            // as written (for messages); a word in upper case, a string's content
  double value = 0;            // number
  std::vector<Range> ranges;   // channels
};

struct Unit {
  bool common = false;    // *IDN?
  bool absolute = false;  // began with ':'
  bool query = false;     // ended with '?'
  std::vector<Node> nodes;  // a common header is one node, "*IDN"
  std::vector<Token> parameters;
  std::string header;     // as written, for messages
};

struct ParseError {
  Error number;
  std::string detail;
};

class Parser {
 public:
  explicit Parser(std::string_view message) : text_(message) {}

  // The next unit; nullopt at the end of the message, or after an error (then error() says
  // which, and the parser stays at the end).
  std::optional<Unit> next();
  const std::optional<ParseError> &error() const { return error_; }

 private:
  bool fail(Error number, std::string detail);
  void skipspace();
  bool at(char c) const { return position_ < text_.size() && text_[position_] == c; }
  bool parseheader(Unit &unit);
  bool parseparameter(Token &token);
  bool parsenumber(Token &token);
  bool parsechannels(Token &token);
  bool parsestring(Token &token);
  bool parsenondecimal(Token &token);

  std::string_view text_;
  size_t position_ = 0;
  bool finished_ = false;
  std::optional<ParseError> error_;
};

}  // namespace service::scpi
