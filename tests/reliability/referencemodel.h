// What the exports must answer, worked out from their documented behaviour alone: a second,
// independent description of the library used to check random calls. It models the interface
// the way the port sees it (data register, saved value, relay images), the three result
// stores, and the conversion of real arguments under each rounding control.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace reliability {

// The 45 exports.
enum class Fn : uint8_t {
  ea, nea, ead, nead, pead, sa, nsa, sad, nsad, rsa, rsad, psad, eb, neb, sb, nsb, rsb, titre, detail,
  stdea, stdnea, stdead, stdnead, stdsa, stdnsa, stdsad, stdnsad, stdrsad, stdeb, stdneb, stdsb, stdnsb,
  stdrsb, stdtitre, stddetail,
  eadouble, neadouble, sadouble, nsadouble, rsadouble, ebdouble, nebdouble, sbdouble, nsbdouble, rsbdouble,
  count
};

// One call: the function, its arguments as the host passes them (integer slots `a`, `b`,
// reals `x`, `y`; for nsa `a` is the whole of EAX), the x87 control word in force, and the
// converter inputs at the time.
struct Step {
  Fn fn;
  int32_t a, b;
  double x, y;
  uint16_t controlword;
  uint16_t counts[2];
};

enum class Kind : uint8_t { integer, real, text, store };

struct Outcome {
  Kind kind;
  int32_t integer;
  double real;      // the real result, or the value behind a store
  std::string text;
  int textfamily;   // for texts: which constant table the text comes from (see textkey)
  int32_t textchannel;
  unsigned accesses;  // port accesses the call makes
};

constexpr int32_t unavailable = -777;

// The conversion of a real argument: rounding by the control word's rounding field, then a
// NaN, an infinity or a result outside the signed 64-bit range gives -2^63 (invalid operation
// masked), and the low 32 bits are kept.
inline int32_t converted(double x, uint16_t controlword) {
  if (std::isnan(x) || std::isinf(x)) return 0;
  double r;
  switch ((controlword >> 10) & 3) {
    case 0: {
      const double low = std::floor(x);
      const double fraction = x - low;  // exact
      if (fraction > 0.5) r = low + 1;
      else if (fraction < 0.5) r = low;
      else r = std::fmod(low, 2.0) == 0 ? low : low + 1;
      break;
    }
    case 1: r = std::floor(x); break;
    case 2: r = std::ceil(x); break;
    default: r = std::trunc(x); break;
  }
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return 0;  // low 32 bits of -2^63
  const int64_t whole = static_cast<int64_t>(r);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
}

struct Model {
  int data;   // the data register
  int saved;  // what "RAZ pour impression" writes back
  uint8_t commanded[4];  // the relay images sb sets, which it puts on D0-D3
  uint8_t confirmed[4];  // the relay states rsb answers, set once sb's write came back

  // The library just loaded with `found` in the data register.
  explicit Model(int found) : data((found & 0x0F) | 0xB0), saved(found), commanded{}, confirmed{} {}

  // ea: the measurement or the action; the number of port accesses goes to `accesses`.
  int32_t ea(int32_t channel, const uint16_t counts[2], unsigned &accesses) {
    switch (channel) {
      case 0:
      case 1:
        data = 0x70 | (data & 0x0F);
        accesses += 43;
        return counts[channel];
      case 2:
        data = saved;
        accesses += 1;
        return unavailable;
      case 3:
        saved = data;
        data = 0xB0 | (data & 0x0F);
        accesses += 2;
        return unavailable;
      default:
        return unavailable;
    }
  }

  double ead(int32_t channel, const uint16_t counts[2], unsigned &accesses) {
    if (channel < 0 || channel > 3) return -777.0;
    const int32_t value = ea(channel, counts, accesses);
    return value == unavailable ? -3.7939453125 : value * 0.0048828125;
  }

  int32_t sb(int32_t relay, int32_t value, unsigned &accesses) {
    if (static_cast<uint32_t>(relay) > 3) return unavailable;
    const uint8_t on = value == 1;
    commanded[relay] = on;
    int lines = 0;
    for (int r = 0; r < 4; ++r) lines |= commanded[r] << r;
    data = (data & 0xF0) | lines;
    confirmed[relay] = on;
    accesses += 2;
    return static_cast<int32_t>(static_cast<uint32_t>(relay) * 100u + static_cast<uint32_t>(value));
  }

  int32_t rsb(int32_t relay) const {
    if (static_cast<uint32_t>(relay) > 3) return unavailable;
    return confirmed[relay];
  }
};

// The constant text tables. A text's family and channel say which constant it must be: the
// same family and channel must give the same address every time, whichever variant asks.
enum TextFamily { neafamily = 1, neadfamily, outputfamily, shortoutputfamily, inputfamily, relayfamily, titlefamily,
                  detailfamily };

inline std::string neatext(int32_t c) {
  switch (c) {
    case 0: return "CAN voie 0";
    case 1: return "CAN voie 1";
    case 2: return "RAZ pour impression";
    case 3: return "R\xE9initialisation";
    default: return "";
  }
}

inline std::string neadtext(int32_t c) {
  switch (c) {
    case 0: return "E. analogique 0";
    case 1: return "E. analogique 1";
    case 2: return "RAZ pour impression";
    case 3: return "R\xE9initialisation";
    default: return "";
  }
}

inline std::string outputtext(int32_t c) { return c == 0 ? "SA fictive" : ""; }

inline std::string inputtext(int32_t c) {
  return c == 0 ? "EB fictive 0" : c == 1 ? "EB fictive 1" : "";
}

inline std::string relaytext(int32_t c) {
  return static_cast<uint32_t>(c) < 4 ? std::string("relais ") + static_cast<char>('A' + c) : "";
}

inline const char *titletext() { return "TIXOR en LPT1:"; }
inline const char *detailtext() { return "so pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005"; }

// The expected outcome of one call; updates the model with its effects.
inline Outcome expected(Model &m, const Step &s) {
  Outcome o{};
  auto integer = [&](int32_t v) { o.kind = Kind::integer; o.integer = v; };
  auto real = [&](double v) { o.kind = Kind::real; o.real = v; };
  auto text = [&](std::string t, int family, int32_t channel) {
    o.kind = Kind::text;
    o.text = std::move(t);
    o.textfamily = family;
    o.textchannel = channel;
  };
  const uint16_t cw = s.controlword;
  const int32_t cx = converted(s.x, cw);
  const int32_t cx16 = cx & 0xFFFF;
  switch (s.fn) {
    case Fn::ea: case Fn::stdea: integer(m.ea(s.a, s.counts, o.accesses)); break;
    case Fn::nea: case Fn::stdnea: text(neatext(s.a), neafamily, 0); break;
    case Fn::ead: case Fn::stdead: real(m.ead(s.a, s.counts, o.accesses)); break;
    case Fn::eadouble: real(m.ead(cx16, s.counts, o.accesses)); break;
    case Fn::nead: case Fn::stdnead: text(neadtext(s.a), neadfamily, s.a); break;
    case Fn::neadouble: text(neadtext(cx16), neadfamily, cx16); break;
    case Fn::pead:
      o.kind = Kind::store;
      o.real = m.ead(s.a, s.counts, o.accesses);
      break;
    case Fn::sa: case Fn::stdsa: integer(unavailable); break;
    case Fn::nsa: case Fn::stdnsa: text(outputtext(s.a & 0xFFFF), shortoutputfamily, s.a & 0xFFFF); break;
    case Fn::sad: case Fn::stdsad: case Fn::sadouble: real(0.0); break;
    case Fn::nsad: case Fn::stdnsad: text(outputtext(s.a), outputfamily, s.a); break;
    case Fn::nsadouble: text(outputtext(cx), outputfamily, cx); break;
    case Fn::rsa: integer(s.a == 0 ? 2 : unavailable); break;
    case Fn::rsad: case Fn::stdrsad: real(s.a == 0 ? 2.0 : -777.0); break;
    case Fn::rsadouble: real(cx == 0 ? 2.0 : -777.0); break;
    case Fn::psad: o.kind = Kind::store; o.real = 0.0; break;
    case Fn::eb: case Fn::stdeb: integer(s.a == 0 || s.a == 1 ? s.a : unavailable); break;
    case Fn::ebdouble: real(cx == 0 || cx == 1 ? cx : -777.0); break;
    case Fn::neb: case Fn::stdneb: text(inputtext(s.a), inputfamily, s.a); break;
    case Fn::nebdouble: text(inputtext(cx), inputfamily, cx); break;
    case Fn::sb: case Fn::stdsb: integer(m.sb(s.a, s.b, o.accesses)); break;
    case Fn::sbdouble: real(m.sb(cx, converted(s.y, cw), o.accesses)); break;
    case Fn::nsb: case Fn::stdnsb: text(relaytext(s.a), relayfamily, s.a); break;
    case Fn::nsbdouble: text(relaytext(cx), relayfamily, cx); break;
    case Fn::rsb: case Fn::stdrsb: integer(m.rsb(s.a)); break;
    case Fn::rsbdouble: real(m.rsb(cx)); break;
    case Fn::titre: case Fn::stdtitre: text(titletext(), titlefamily, 0); break;
    case Fn::detail: case Fn::stddetail: text(detailtext(), detailfamily, 0); break;
    case Fn::count: break;
  }
  return o;
}

}  // namespace reliability
