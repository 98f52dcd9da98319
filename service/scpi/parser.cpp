/*
 * Turns one message into units with a single cursor, position_, which moves only forward over
 * text_. next() checks the bytes once, then reads one header through parseheader() and one
 * parameter per comma through parseparameter(), which hands over to the parser for that form. Each
 * of these leaves the cursor just after what it took, so the caller can test the next character. A
 * failure goes through fail(), which records the error and ends the parser for good. text_ is a
 * view, so the message must outlive the parser.
 */
#include "scpi/parser.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace service::scpi {

namespace {

bool isletter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isdigit(char c) { return c >= '0' && c <= '9'; }
bool isspace(char c) { return c == ' ' || c == '\t'; }

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, which a plain char can hold.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A mnemonic's trailing digits are its numeric suffix: MEAS2 is MEAS with 2.
Node node(std::string_view written) {
  // The scan goes back from the end and stops at the first character, so the mnemonic is never
  // empty. For "MEAS2" end becomes 4: the mnemonic is "MEAS" and the suffix 2.
  size_t end = written.size();
  while (end > 1 && isdigit(written[end - 1])) --end;
  Node out{upper(written.substr(0, end)), -1};
  if (end < written.size()) {
    const std::string digits(written.substr(end));
    // Nine digits fit an int, while std::atoi is undefined for a value out of range. Longer
    // suffixes therefore all become 1000000000, which a pattern treats as a suffix other than 1.
    out.suffix = digits.size() > 9 ? 1000000000 : std::atoi(digits.c_str());
  }
  return out;
}

}  // namespace

// Returns false so that a parse function can record the error and leave in one statement. Setting
// finished_ makes every later next() return nullopt.
bool Parser::fail(Error number, std::string detail) {
  error_ = ParseError{number, std::move(detail)};
  finished_ = true;
  return false;
}

void Parser::skipspace() {
  while (position_ < text_.size() && isspace(text_[position_])) ++position_;
}

std::optional<Unit> Parser::next() {
  if (finished_) return std::nullopt;
  // The whole message is checked before its first unit is handed out, so a bad byte near the end
  // keeps even the units before it from being returned. A returned unit has moved the cursor past
  // 0, so the check is not repeated.
  if (position_ == 0) {
    // Every byte of the message is printable ASCII, a tab, or nothing the parser takes.
    for (size_t i = 0; i < text_.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text_[i]);
      if ((c < 0x20 && c != '\t') || c >= 0x7F) {
        char detail[64];
        // Positions are counted from 1 in the message: a bad second byte is reported at position
        // 2.
        std::snprintf(detail, sizeof detail, "byte 0x%02X at position %zu", c, i + 1);
        fail(invalidcharacter, detail);
        return std::nullopt;
      }
    }
  }
  skipspace();
  // Reaching the end here is no error, so a blank message yields no unit and "*CLS;" yields just
  // one. In "*CLS;;" the second semicolon is taken for the start of a header and fails.
  if (position_ >= text_.size()) {
    finished_ = true;
    return std::nullopt;
  }
  Unit unit;
  if (!parseheader(unit)) return std::nullopt;
  // Kept to tell whether white space followed the header, once skipspace() has moved the cursor
  // past it.
  const size_t afterheader = position_;
  skipspace();
  // Parameters follow the header after white space; a channel list may follow at once.
  if (position_ < text_.size() && !at(';') && (position_ > afterheader || at('('))) {
    for (;;) {
      Token token;
      // One bad parameter drops the whole unit, including the parameters already read; units
      // returned earlier are not affected.
      if (!parseparameter(token)) return std::nullopt;
      unit.parameters.push_back(std::move(token));
      skipspace();
      // A comma commits the loop to another parameter, so "1," fails in parseparameter() as an
      // empty one.
      if (!at(',')) break;
      ++position_;
      skipspace();
    }
  }
  // Only a semicolon or the end may follow the last parameter. In "VOLT 1 2" the number ends at 1,
  // no comma follows, and the 2 is reported here.
  if (position_ < text_.size() && !at(';')) {
    fail(syntaxerror, "unexpected '" + std::string(1, text_[position_]) + "' after " + unit.header);
    return std::nullopt;
  }
  if (at(';')) {
    ++position_;
  } else {
    // The last unit is still returned; the flag makes the call after it return nullopt.
    finished_ = true;
  }
  return unit;
}

bool Parser::parseheader(Unit &unit) {
  const size_t start = position_;
  // A common header takes letters only and bypasses node(), so it has no suffix: "*IDN2" stops at
  // the 2 and fails in the check at the end.
  if (at('*')) {
    ++position_;
    const size_t begin = position_;
    while (position_ < text_.size() && isletter(text_[position_])) ++position_;
    if (position_ == begin) return fail(syntaxerror, "a letter must follow '*'");
    unit.common = true;
    unit.nodes.push_back({"*" + upper(text_.substr(begin, position_ - begin)), -1});
  } else {
    if (at(':')) {
      unit.absolute = true;
      ++position_;
    }
    for (;;) {
      const size_t begin = position_;
      // Runs again after each colon, so "MEAS:" and "MEAS::VOLT" fail for want of a node.
      if (position_ >= text_.size() || !isletter(text_[position_])) {
        return fail(syntaxerror, "a header node must start with a letter: '" + std::string(text_.substr(start)) + "'");
      }
      while (position_ < text_.size() &&
             (isletter(text_[position_]) || isdigit(text_[position_]) || text_[position_] == '_')) {
        ++position_;
      }
      unit.nodes.push_back(node(text_.substr(begin, position_ - begin)));
      if (!at(':')) break;
      ++position_;
    }
  }
  if (at('?')) {
    unit.query = true;
    ++position_;
  }
  unit.header = std::string(text_.substr(start, position_ - start));
  // What may touch a header is white space, a semicolon or the parenthesis of a channel list:
  // "MEAS(@1)" passes, "MEAS,1" does not.
  if (position_ < text_.size() && !isspace(text_[position_]) && !at(';') && !at('(')) {
    return fail(syntaxerror, "unexpected '" + std::string(1, text_[position_]) + "' in header " + unit.header);
  }
  return true;
}

bool Parser::parseparameter(Token &token) {
  if (position_ >= text_.size() || at(',') || at(';')) return fail(syntaxerror, "a parameter is empty");
  // The first character alone decides the form, and the chosen parser starts with the cursor still
  // on it.
  const char c = text_[position_];
  if (c == '"' || c == '\'') return parsestring(token);
  if (c == '(') return parsechannels(token);
  if (c == '#') return parsenondecimal(token);
  if (isdigit(c) || c == '+' || c == '-' || c == '.') return parsenumber(token);
  if (isletter(c)) {
    const size_t begin = position_;
    while (position_ < text_.size() &&
           (isletter(text_[position_]) || isdigit(text_[position_]) || text_[position_] == '_')) {
      ++position_;
    }
    token.kind = Token::word;
    token.text = upper(text_.substr(begin, position_ - begin));
    return true;
  }
  return fail(syntaxerror, "unexpected '" + std::string(1, c) + "' in a parameter");
}

bool Parser::parsenumber(Token &token) {
  const size_t begin = position_;
  if (at('+') || at('-')) ++position_;
  // Counts digits on both sides of the point, so "5." and ".5" are numbers while "+." is not.
  size_t digits = 0;
  while (position_ < text_.size() && isdigit(text_[position_])) ++position_, ++digits;
  if (at('.')) {
    ++position_;
    while (position_ < text_.size() && isdigit(text_[position_])) ++position_, ++digits;
  }
  // The quoted text takes one character more than was read, to show what stopped the number;
  // substr cuts this short at the end of the message.
  if (digits == 0) return fail(syntaxerror, "a number needs digits: '" + std::string(text_.substr(begin, position_ - begin + 1)) + "'");
  // An exponent: E or e, optionally after white space, then an optional sign and digits.
  size_t look = position_;
  while (look < text_.size() && isspace(text_[look])) ++look;
  if (look < text_.size() && (text_[look] == 'E' || text_[look] == 'e')) {
    size_t after = look + 1;
    while (after < text_.size() && isspace(text_[after])) ++after;
    if (after < text_.size() && (text_[after] == '+' || text_[after] == '-')) ++after;
    if (after < text_.size() && isdigit(text_[after])) {
      while (after < text_.size() && isdigit(text_[after])) ++after;
      // The cursor moves only once a digit of the exponent is found. In "1 E 3" the token takes
      // all five characters; in "5EV" the E stays unread and is reported below as the start of a
      // suffix.
      position_ = after;
    }
  }
  token.kind = Token::number;
  token.text = std::string(text_.substr(begin, position_ - begin));
  // strtod would stop at white space inside the number, so "1 E 3" is squeezed to "1E3" and gives
  // 1000.
  std::string compact;
  for (char c : token.text) {
    if (!isspace(c)) compact += c;
  }
  token.value = std::strtod(compact.c_str(), nullptr);
  // strtod returns infinity when the value overflows, as for 1E999. A value too small passes as
  // zero or nearly so.
  if (!std::isfinite(token.value)) return fail(dataoutofrange, "the number " + token.text + " is too large");
  // A unit after the number (1 S, 10MS) is a suffix, which no parameter here takes.
  look = position_;
  while (look < text_.size() && isspace(text_[look])) ++look;
  if (look < text_.size() && isletter(text_[look])) {
    size_t end = look;
    while (end < text_.size() && isletter(text_[end])) ++end;
    return fail(suffixnotallowed, "'" + std::string(text_.substr(look, end - look)) + "' after " + token.text);
  }
  return true;
}

bool Parser::parsenondecimal(Token &token) {
  const size_t begin = position_;
  ++position_;
  if (position_ < text_.size() && isdigit(text_[position_])) {
    // Block data: no command here takes it, and its bytes cannot be told from the rest.
    token.kind = Token::block;
    return fail(datatypeerror, "block data is not accepted");
  }
  int base = 0;
  if (position_ < text_.size()) {
    switch (std::toupper(static_cast<unsigned char>(text_[position_]))) {
      case 'H': base = 16; break;
      case 'Q': base = 8; break;
      case 'B': base = 2; break;
      default: break;
    }
  }
  if (base == 0) return fail(syntaxerror, "'#' must be followed by H, Q or B and digits");
  ++position_;
  const size_t digits = position_;
  double value = 0;
  while (position_ < text_.size()) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[position_])));
    // 99 is above every base, so a character that is no digit ends the loop just as a digit too
    // large for the base does. "#B12" gives 1 and leaves the 2 for next() to report.
    const int digit = isdigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    if (digit >= base) break;
    // "#HFF" gives 15, then 15 * 16 + 15 = 255. A double does not wrap round as an integer would,
    // but above 2^53 it can no longer hold every whole number.
    value = value * base + digit;
    ++position_;
  }
  if (position_ == digits) return fail(syntaxerror, "no digits after " + std::string(text_.substr(begin, 2)));
  token.kind = Token::number;
  token.value = value;
  token.text = std::string(text_.substr(begin, position_ - begin));
  return true;
}

bool Parser::parsechannels(Token &token) {
  const size_t begin = position_;
  ++position_;
  skipspace();
  if (!at('@')) return fail(syntaxerror, "a channel list starts with (@");
  ++position_;
  // Reads one channel number and the white space around it, so the caller can test at once for a
  // colon, comma or parenthesis. It returns false without recording an error, which leaves the
  // message to the caller. The limit of nine digits keeps the value within a long even where that
  // has 32 bits.
  auto channel = [&](long &out) {
    skipspace();
    const size_t start = position_;
    while (position_ < text_.size() && isdigit(text_[position_])) ++position_;
    if (position_ == start || position_ - start > 9) return false;
    out = std::atol(std::string(text_.substr(start, position_ - start)).c_str());
    skipspace();
    return true;
  };
  for (;;) {
    Range range{};
    if (!channel(range.first)) {
      while (position_ < text_.size() && !at(')')) ++position_;
      return fail(syntaxerror, "a channel list holds channel numbers and ranges: " +
                                   std::string(text_.substr(begin, position_ - begin + 1)));
    }
    // A single channel is a range of one: "(@1,3:5)" gives 1 to 1 and 3 to 5. The ends are kept as
    // written, so "(@5:3)" gives first 5 and last 3.
    range.last = range.first;
    if (at(':')) {
      ++position_;
      if (!channel(range.last)) return fail(syntaxerror, "a range needs its last channel");
    }
    token.ranges.push_back(range);
    if (at(',')) {
      ++position_;
      continue;
    }
    if (at(')')) break;
    return fail(syntaxerror, "a channel list ends with ')'");
  }
  ++position_;
  token.kind = Token::channels;
  token.text = std::string(text_.substr(begin, position_ - begin));
  return true;
}

bool Parser::parsestring(Token &token) {
  const char quote = text_[position_];
  ++position_;
  std::string content;
  for (;;) {
    if (position_ >= text_.size()) return fail(syntaxerror, "a string lacks its closing quote");
    if (text_[position_] == quote) {
      // A doubled quote stands for one: 'it''s' gives it's. The other kind of quote is plain
      // content, as are commas and semicolons, which separate nothing while the cursor is in here.
      if (position_ + 1 < text_.size() && text_[position_ + 1] == quote) {
        content += quote;
        position_ += 2;
        continue;
      }
      ++position_;
      break;
    }
    content += text_[position_++];
  }
  token.kind = Token::string;
  token.text = content;
  return true;
}

}  // namespace service::scpi
