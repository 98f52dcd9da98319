/*
 * Holds the table of error numbers and texts, sorts numbers into classes by their hundreds, and
 * builds the quoted answer for one error. formaterror() takes the standard text through
 * errortext(), joins the detail to it and passes the whole through copycharacter() one character
 * at a time, so that escaping and the length limit work on complete characters. The table is built
 * on first use and not changed afterwards.
 */
#include "scpi/errors.h"

namespace service::scpi {

const std::vector<ErrorInfo> &errortable() {
  // A number added to the Error enum needs a row here too, or errortext() answers "Unknown error"
  // for it.
  static const std::vector<ErrorInfo> table = {
      {noerror, "No error", "the queue is empty"},
      {commanderror, "Command error", "a message that no more precise command error fits"},
      {invalidcharacter, "Invalid character", "a byte outside printable ASCII (a NUL, a control character, a byte of 0x80 or more)"},
      {syntaxerror, "Syntax error", "a malformed header, number, string or channel list"},
      {datatypeerror, "Data type error", "a parameter of the wrong kind (a string or a word where a number or a channel list is expected)"},
      {parameternotallowed, "Parameter not allowed", "more parameters than the command takes"},
      {missingparameter, "Missing parameter", "fewer parameters than the command needs"},
      {undefinedheader, "Undefined header", "a header that is not in the command table"},
      {headersuffixoutofrange, "Header suffix out of range", "a numeric suffix other than 1 on a node (MEASure2)"},
      {suffixnotallowed, "Suffix not allowed", "a unit after a number (TRIGger:TIMer 1 S)"},
      {initignored, "Init ignored", "INITiate or READ? while this connection's scan runs"},
      {settingsconflict, "Settings conflict", "a scan setting changed while the scan runs; FETCh? or READ? of an endless scan"},
      {dataoutofrange, "Data out of range", "a channel or a number outside its range; DATA:REMove? of more readings than the buffer holds"},
      {illegalparametervalue, "Illegal parameter value", "a word that the parameter does not take (TRIGger:SOURce BUS)"},
      {datastale, "Data corrupt or stale", "FETCh? without a scan started since the last *RST; FETCh? or DATA:REMove? of an empty buffer"},
      {dataquestionable, "Data questionable", "a scan fell behind its timer, or its buffer overflowed (see STATus:QUEStionable)"},
      {hardwareerror, "Hardware error", "the worker ended during the command (the library's report follows), or did not answer"},
      {hardwaremissing, "Hardware missing", "the interface cannot be reached: no port device, or the library cannot be loaded"},
      {systemerror, "System error", "the worker cannot be started"},
      {queueoverflow, "Queue overflow", "the error queue was full: this entry replaced the most recent error"},
      {inputbufferoverrun, "Input buffer overrun", "a message longer than the input limit, sent as the connection is closed"},
  };
  return table;
}

const char *errortext(Error number) {
  for (const ErrorInfo &info : errortable()) {
    if (info.number == number) return info.text;
  }
  return "Unknown error";
}

bool iscommanderror(Error number) { return number <= -100 && number > -200; }

unsigned esrbit(Error number) {
  if (iscommanderror(number)) return 1u << 5;
  if (number <= -200 && number > -300) return 1u << 4;
  // Must come before the next test, because -350 also lies in the device-specific range and would
  // set bit 3.
  if (number == queueoverflow) return 0;
  if (number <= -300 && number > -400) return 1u << 3;
  if (number <= -400 && number > -500) return 1u << 2;
  return 0;
}

namespace {

// Appends the UTF-8 character at text[i] (moving i past it), or U+FFFD for a bad sequence.
void copycharacter(const std::string &text, size_t &i, std::string &out) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // The length is checked against the end of the text first, so the loop below cannot read past
  // it. C0 and C1 could only start overlong forms, and leads above F4 would pass U+10FFFF.
  bool valid = length != 0 && i + length <= text.size() && !(lead == 0xC0 || lead == 0xC1 || lead > 0xF4);
  for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
  if (!valid) {
    out += "\xEF\xBF\xBD";
    // Moves one byte, not the length the lead promised, so that a good character right after a
    // broken lead is kept. A text that ends in E2 82 gives two replacement characters.
    ++i;
    return;
  }
  if (length == 1) {
    const char c = text[i];
    if (c == '"') {
      out += "\"\"";
    } else {
      out += (lead < 0x20 || lead == 0x7F) ? ' ' : c;
    }
  } else {
    out.append(text, i, length);
  }
  i += length;
}

}  // namespace

std::string formaterror(Error number, const std::string &detail) {
  std::string message = errortext(number);
  if (!detail.empty()) message += ";" + detail;
  std::string quoted;
  for (size_t i = 0; i < message.size();) {
    std::string piece;
    copycharacter(message, i, piece);
    // The limit counts bytes after escaping. A doubled quote is one piece of two bytes, so with
    // 254 bytes taken it is left out whole rather than split, which would end the quoted string
    // early.
    if (quoted.size() + piece.size() > 255) break;
    quoted += piece;
  }
  while (!quoted.empty() && quoted.back() == ' ') quoted.pop_back();
  return std::to_string(static_cast<int>(number)) + ",\"" + quoted + "\"";
}

}  // namespace service::scpi
