// The SCPI layer on its own: how messages split into units, which errors malformed input
// gets, how headers match their patterns, how the error queue formats and overflows.
#include <gtest/gtest.h>

#include "scpi/errors.h"
#include "scpi/parser.h"
#include "scpi/pattern.h"
#include "session.h"

using namespace service;
using namespace service::scpi;

namespace {

// A unit as text: "HEADER[?] P1 P2", nodes joined by ':' with suffixes, parameters by kind.
std::string show(const Unit &unit) {
  std::string out = unit.absolute ? ":" : "";
  for (size_t i = 0; i < unit.nodes.size(); ++i) {
    if (i > 0) out += ':';
    out += unit.nodes[i].mnemonic;
    // A suffix of -1 means the node had none: MEAS stays bare while MEAS2 becomes MEAS#2.
    if (unit.nodes[i].suffix != -1) out += "#" + std::to_string(unit.nodes[i].suffix);
  }
  if (unit.query) out += '?';
  for (const Token &t : unit.parameters) {
    switch (t.kind) {
      case Token::number: {
        char text[32];
        std::snprintf(text, sizeof text, " n%g", t.value);
        out += text;
        break;
      }
      case Token::word: out += " w" + t.text; break;
      case Token::string: out += " s" + t.text; break;
      case Token::channels:
        out += " @";
        // A single channel is a range with equal ends, and a comma closes each range, the last one
        // too: (@0:3,1) gives @0-3,1-1, here.
        for (const Range &r : t.ranges) out += std::to_string(r.first) + "-" + std::to_string(r.last) + ",";
        break;
      case Token::block: out += " block"; break;
    }
  }
  return out;
}

// Drains the parser into text. next() comes back empty both at the end of the message and at an
// error, so error() is read after the loop to tell them apart.
std::vector<std::string> units(const std::string &message, Error *error = nullptr) {
  Parser parser(message);
  std::vector<std::string> out;
  while (auto unit = parser.next()) out.push_back(show(*unit));
  if (error != nullptr) *error = parser.error() ? parser.error()->number : noerror;
  return out;
}

// The expected text fixes the normal form: mnemonics in upper case, spaces gone, a leading colon
// kept. Numbers in other bases arrive as plain values, so #H2F is 2 * 16 + 15 = 47 and #q17 is 8 +
// 7 = 15.
TEST(Parser, SplitsMessagesIntoUnits) {
  const struct {
    const char *message;
    std::vector<std::string> units;
  } cases[] = {
      {"*IDN?", {"*IDN?"}},
      {"  meas:volt:dc? (@0,1)  ", {"MEAS:VOLT:DC? @0-0,1-1,"}},
      {"MEAS:VOLT?(@0:1)", {"MEAS:VOLT? @0-1,"}},
      {"ROUT:CLOS (@ 0 : 3 , 1);*OPC?;:TRIG:COUN INF", {"ROUT:CLOS @0-3,1-1,", "*OPC?", ":TRIG:COUN wINF"}},
      {"TRIG:TIM 1.5e-3", {"TRIG:TIM n0.0015"}},
      {"TRIG:TIM -.5E+1", {"TRIG:TIM n-5"}},
      {"*ESE #H2F", {"*ESE n47"}},
      {"*ESE #b101;*SRE #q17", {"*ESE n5", "*SRE n15"}},
      {"DATA:REM? 10,WAIT", {"DATA:REM? n10 wWAIT"}},
      {"SYST:ERR? 'it''s'", {"SYST:ERR? sit's"}},
      {"MEAS2:VOLT?", {"MEAS#2:VOLT?"}},
      {"\tsyst:err:next?\t", {"SYST:ERR:NEXT?"}},
      {"", {}},
  };
  for (const auto &c : cases) {
    Error error;
    EXPECT_EQ(units(c.message, &error), c.units) << c.message;
    EXPECT_EQ(error, noerror) << c.message;
  }
}

// An error ends the parse and its own unit is not handed out: *RST;;*CLS gives the *RST alone. The
// NUL case passes its length, 6, because a string built from the bare literal would stop before
// the NUL. #12AB is a well-formed block (one length digit, a length of 2, then AB), so it fails on
// its type, not its syntax.
TEST(Parser, RejectsMalformedInputWithItsError) {
  const struct {
    std::string message;
    Error error;
    size_t before;  // units handed out before the error
  } cases[] = {
      {std::string("*IDN?\0", 6), invalidcharacter, 0},
      {"*IDN?\x01", invalidcharacter, 0},
      {"MEAS:VOLT? (@0)\xC3\xA9", invalidcharacter, 0},
      {"*RST;MEAS:VOLT? (@0", syntaxerror, 1},
      {"MEAS:VOLT? (0)", syntaxerror, 0},
      {"MEAS:VOLT? (@0;1)", syntaxerror, 0},
      {"MEAS:VOLT? (@a)", syntaxerror, 0},
      {"TRIG:TIM 1 S", suffixnotallowed, 0},
      {"TRIG:TIM 10MS", suffixnotallowed, 0},
      {"TRIG:TIM 1e999", dataoutofrange, 0},
      {"*ESE #12AB", datatypeerror, 0},
      {"*ESE #X1", syntaxerror, 0},
      {"SYST:ERR? \"open", syntaxerror, 0},
      {"*RST;:", syntaxerror, 1},
      {"MEAS::VOLT?", syntaxerror, 0},
      {"*", syntaxerror, 0},
      {"MEAS:VOLT? (@0) x", syntaxerror, 0},
      {"*IDN?x", syntaxerror, 0},
      {"TRIG:TIM 1,,2", syntaxerror, 0},
      {"TRIG:TIM 1,", syntaxerror, 0},
      {"TRIG:TIM .", syntaxerror, 0},
      {"@@@", syntaxerror, 0},
      {";", syntaxerror, 0},
      {"*RST;;*CLS", syntaxerror, 1},
  };
  for (const auto &c : cases) {
    Error error;
    EXPECT_EQ(units(c.message, &error).size(), c.before) << c.message;
    EXPECT_EQ(error, c.error) << c.message;
  }
}

// The result of next() is dereferenced unchecked, so a header given here must parse into at least
// one unit.
Match matches(const char *pattern, const std::string &header) {
  Parser parser(header);
  const Unit unit = *parser.next();
  return match(compile(pattern), unit.nodes, unit.query, unit.common);
}

// A suffix of 1 counts as none, so MEAS1:VOLT1? matches. With 2 the names still match, and
// badsuffix rather than none tells a wrong number from an unknown header.
TEST(Pattern, LongAndShortFormsOptionalNodesAndSuffixes) {
  const struct {
    const char *pattern;
    const char *header;
    Match expected;
  } cases[] = {
      {"MEASure:VOLTage[:DC]?", "MEAS:VOLT?", Match::yes},
      {"MEASure:VOLTage[:DC]?", "measure:voltage:dc?", Match::yes},
      {"MEASure:VOLTage[:DC]?", "Meas:Volt:Dc?", Match::yes},
      {"MEASure:VOLTage[:DC]?", "MEASU:VOLT?", Match::none},  // neither form
      {"MEASure:VOLTage[:DC]?", "MEAS:VOLT", Match::none},    // not a query
      {"MEASure:VOLTage[:DC]?", "MEAS:VOLT:DC:DC?", Match::none},
      {"MEASure:VOLTage[:DC]?", "MEAS1:VOLT1?", Match::yes},
      {"MEASure:VOLTage[:DC]?", "MEAS2:VOLT?", Match::badsuffix},
      {"MEASure:VOLTage[:DC]:RAW?", "MEAS:VOLT:RAW?", Match::yes},
      {"MEASure:VOLTage[:DC]:RAW?", "MEAS:VOLT:DC:RAW?", Match::yes},
      {"SYSTem:ERRor[:NEXT]?", "SYST:ERR:NEXT?", Match::yes},
      {"TRIGger[:SEQuence]:COUNt", "TRIG:SEQ:COUN", Match::yes},
      {"TRIGger[:SEQuence]:COUNt", "TRIG:COUNT", Match::yes},
      {"*IDN?", "*idn?", Match::yes},
      {"*IDN?", "*IDN", Match::none},
      {"*RST", "RST", Match::none},
  };
  for (const auto &c : cases) EXPECT_EQ(matches(c.pattern, c.header), c.expected) << c.pattern << " / " << c.header;
}

TEST(Errors, FormatsTheDetailSafely) {
  EXPECT_EQ(formaterror(noerror, ""), "0,\"No error\"");
  EXPECT_EQ(formaterror(undefinedheader, "FOO"), "-113,\"Undefined header;FOO\"");
  EXPECT_EQ(formaterror(hardwareerror, "Exception EInOutError\nAccès au fichier refusé.\n"),
            "-240,\"Hardware error;Exception EInOutError Accès au fichier refusé.\"");
  EXPECT_EQ(formaterror(syntaxerror, "say \"hi\""), "-102,\"Syntax error;say \"\"hi\"\"\"");
  // Bytes that are not valid UTF-8 become U+FFFD (EF BF BD): 0xC3 because no continuation byte
  // follows it, 0xFF because UTF-8 has no such byte.
  EXPECT_EQ(formaterror(syntaxerror, "bad \xC3 byte \xFF"), "-102,\"Syntax error;bad \xEF\xBF\xBD byte \xEF\xBF\xBD\"");
  // The text between the quotes is cut at 255 bytes. "Hardware error;" takes 15, so 240 of the 300
  // x remain.
  const std::string text = formaterror(hardwareerror, std::string(300, 'x') + "é");
  EXPECT_EQ(text.size(), std::string("-240,\"\"").size() + 255);
  // 15 + 238 = 253 bytes leave room for one two-byte é, which must stand whole before the closing
  // quote.
  const std::string accents = formaterror(hardwareerror, std::string(238, 'x') + "ééééééé");
  EXPECT_LE(accents.size(), std::string("-240,\"\"").size() + 255);
  EXPECT_EQ(accents.substr(accents.size() - 3), "\xC3\xA9\"") << "cut on a character boundary";
}

// In these cases a -1xx error sets bit 5 and a -2xx error bit 4. Queue overflow, -350, sets none,
// unlike the input buffer overrun.
TEST(Errors, SetTheirEventStatusBit) {
  EXPECT_EQ(esrbit(undefinedheader), 1u << 5);
  EXPECT_EQ(esrbit(dataoutofrange), 1u << 4);
  EXPECT_EQ(esrbit(hardwareerror), 1u << 4);
  EXPECT_EQ(esrbit(inputbufferoverrun), 1u << 3);
  EXPECT_EQ(esrbit(queueoverflow), 0u);
  EXPECT_EQ(esrbit(noerror), 0u);
}

TEST(ErrorQueue, KeepsTheOldestAndMarksTheOverflow) {
  asio::io_context io;
  Scheduler scheduler(io.get_executor(), 2);
  Session session(io.get_executor(), scheduler, 10);
  // The pushes must outnumber queuecapacity for the overflow to happen. The last slot then holds
  // -350, so the loop below expects the queuecapacity - 1 oldest errors, numbered from 0.
  for (int i = 0; i < 20; ++i) session.push(dataoutofrange, std::to_string(i));
  EXPECT_EQ(session.errorcount(), Session::queuecapacity);
  for (size_t i = 0; i + 1 < Session::queuecapacity; ++i) {
    EXPECT_EQ(session.pop(), "-222,\"Data out of range;" + std::to_string(i) + "\"");
  }
  EXPECT_EQ(session.pop(), "-350,\"Queue overflow\"");
  EXPECT_EQ(session.pop(), "0,\"No error\"");
  // Popping the errors leaves their event bit set, and the overflow added none. The status byte is
  // still 0: the queue is empty and the test has not yet enabled an event in ese.
  EXPECT_EQ(session.esr, 1u << 4);
  EXPECT_EQ(session.statusbyte(false), 0u);
  session.push(undefinedheader);
  session.ese = 1u << 5;
  session.sre = 1u << 5;
  // Bit 2 says an error is queued, bit 4 comes from the argument, bit 5 from esr masked by ese,
  // and bit 6 from bit 5 being enabled in sre: 4 + 16 + 32 + 64 = 116.
  EXPECT_EQ(session.statusbyte(true), (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6));
}

}  // namespace
