// Long random sequences of calls to all 45 exports, checked call by call against the
// reference model (referencemodel.h) and the simulator.
//
// Seeded and bounded: TIXOR_RANDOM_SEED (default below) picks the sequences, TIXOR_RANDOM_CALLS
// (default 1000000) bounds the number of calls. Each sequence starts from a fresh power-on and
// load. After every call: the result is the model's, a text is a non-null NUL-terminated text
// of the tables at the same address as before for the same text, the port saw exactly the
// accesses the call must make (none for unsupported numbers), no device descriptor is open,
// the data register is the model's (after sb: D0-D3 = the commanded images, D4-D7
// untouched), and the x87 control word is unchanged and the register stack empty. A failing sequence is shrunk by
// dropping calls and re-running from a fresh load, and printed with the seed.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exports.h"
#include "host.h"
#include "referencemodel.h"

namespace reliability {
namespace {

using testhost::Exports;

constexpr uint64_t defaultseed = 20050817;
constexpr uint64_t defaultcalls = 1000000;

uint64_t environmentnumber(const char *name, uint64_t fallback) {
  const char *text = getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char *end = nullptr;
  const uint64_t value = strtoull(text, &end, 0);
  if (*end != '\0') {
    ADD_FAILURE() << name << "=\"" << text << "\" is not a number; using " << fallback;
    return fallback;
  }
  return value;
}

double frombits(uint64_t bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

uint64_t bitsof(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits;
}

// Whether the x87 unit keeps a control word as loaded. The memory checker's x87 emulation
// keeps the rounding control but not the precision control; there the precision stays at its
// default so that the check of the control word after each call means the same.
bool keepscontrolword(uint16_t controlword) {
  uint16_t own, back;
  asm volatile("fnstcw %0" : "=m"(own));
  asm volatile("fldcw %0" : : "m"(controlword));
  asm volatile("fnstcw %0" : "=m"(back));
  asm volatile("fldcw %0" : : "m"(own));
  return back == controlword;
}

struct Generator {
  std::mt19937_64 rng;
  std::vector<uint16_t> precisions;
  explicit Generator(uint64_t seed) : rng(seed) {
    for (uint16_t precision : {0x0000, 0x0200, 0x0300}) {
      if (keepscontrolword(static_cast<uint16_t>(0x007F | precision))) precisions.push_back(precision);
    }
    if (precisions.empty()) precisions.push_back(0x0300);
  }

  uint64_t below(uint64_t n) { return rng() % n; }

  int32_t integer() {
    static const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, -1, 0,
                                       65536, 65537, -65536, 4, 100, -777};
    switch (below(5)) {
      case 0:
      case 1: return static_cast<int32_t>(below(8)) - 2;  // -2 to 5: the supported numbers and their neighbours
      case 2: return extremes[below(std::size(extremes))];
      case 3: return static_cast<int32_t>((below(4) << 16) | below(6));  // garbage above 16 low bits
      default: return static_cast<int32_t>(static_cast<uint32_t>(rng()));
    }
  }

  double real() {
    static const double specials[] = {
        0.5, 1.5, 2.5, 3.5, -0.5, -1.5, 0.49, 1.9999, -0.0, 65536.0, 65537.0, 65538.0, -1.0,
        4294967296.0, 4294967297.0, -4294967295.0, 2147483648.0, -2147483648.0, 2147483647.5,
        9223372036854775808.0, -9223372036854775808.0, 9223372036854774784.0, 1e19, -1e19, 1e300,
        frombits(0x7FF8000000000000ull),  // quiet NaN
        frombits(0x7FF4000000000000ull),  // signalling NaN
        frombits(0xFFF8000000000001ull),  // negative NaN
        frombits(0x7FF0000000000000ull), frombits(0xFFF0000000000000ull),  // infinities
        frombits(1), frombits(0x000FFFFFFFFFFFFFull), frombits(0x8000000000000001ull),  // denormals
    };
    switch (below(6)) {
      case 0:
      case 1: return static_cast<double>(static_cast<int>(below(8)) - 2);
      case 2: return specials[below(std::size(specials))];
      case 3: return static_cast<double>(static_cast<int>(below(20)) - 10) / 4;  // quarters and halves
      case 4: return static_cast<double>(integer()) + (below(2) ? 0.5 : 0.0);
      default: return frombits(rng());
    }
  }

  Step step() {
    Step s{};
    s.fn = static_cast<Fn>(below(static_cast<uint64_t>(Fn::count)));
    s.a = integer();
    s.b = below(3) == 0 ? integer() : static_cast<int32_t>(below(3));  // relay values 0, 1, 2 mostly
    s.x = real();
    s.y = below(3) == 0 ? real() : static_cast<double>(below(3));
    // Rounding control and precision control vary; every exception stays masked.
    s.controlword = static_cast<uint16_t>(0x007F | precisions[below(precisions.size())] | (below(4) << 10));
    s.counts[0] = static_cast<uint16_t>(below(1024));
    s.counts[1] = static_cast<uint16_t>(below(4) == 0 ? (below(2) ? 0 : 1023) : below(1024));
    return s;
  }

  // A power-on value of the data register. 0x30-0x3F is left out: "RAZ pour impression"
  // restoring it starts a converter frame early (sim/converters.h), which the model does not
  // follow; that case has its own test in the interface tests.
  int poweron() {
    int v;
    do v = static_cast<int>(below(256));
    while ((v & 0xF0) == 0x30);
    return v;
  }
};

const char *fnname(Fn fn) {
  static const char *const names[] = {
      "ea", "nea", "ead", "nead", "pead", "sa", "nsa", "sad", "nsad", "rsa", "rsad", "psad", "eb", "neb", "sb",
      "nsb", "rsb", "titre", "detail", "stdea", "stdnea", "stdead", "stdnead", "stdsa", "stdnsa", "stdsad",
      "stdnsad", "stdrsad", "stdeb", "stdneb", "stdsb", "stdnsb", "stdrsb", "stdtitre", "stddetail", "eadouble",
      "neadouble", "sadouble", "nsadouble", "rsadouble", "ebdouble", "nebdouble", "sbdouble", "nsbdouble",
      "rsbdouble"};
  static_assert(std::size(names) == static_cast<size_t>(Fn::count));
  return names[static_cast<size_t>(fn)];
}

std::string describe(const Step &s) {
  char text[200];
  snprintf(text, sizeof text, "%s a=%" PRId32 " b=%" PRId32 " x=%a (0x%016" PRIx64 ") y=%a cw=0x%04X counts=%u/%u",
           fnname(s.fn), s.a, s.b, s.x, bitsof(s.x), s.y, s.controlword, s.counts[0], s.counts[1]);
  return text;
}

// What came back from one call, and the x87 unit right after it.
struct Actual {
  int32_t integer = 0;
  double real = 0;
  const char *text = nullptr;
  const double *store = nullptr;
  uint16_t controlword = 0;
  uint16_t tags = 0;  // 0xFFFF: every register empty
};

// Runs `call` under `controlword`, then reads the control word and the tag word, and puts the
// test's own control word back.
template <typename Call>
void underx87(uint16_t controlword, Actual &out, Call &&call) {
  uint16_t own;
  asm volatile("fnstcw %0" : "=m"(own));
  asm volatile("fldcw %0" : : "m"(controlword));
  call();
  uint32_t environment[7];
  asm volatile("fnstcw %0" : "=m"(out.controlword));
  asm volatile("fnstenv %0" : "=m"(environment));
  asm volatile("fldcw %0" : : "m"(own));  // fnstenv masked every exception
  out.tags = static_cast<uint16_t>(environment[2]);
}

Actual invoke(const Exports &e, const Step &s, const double *value) {
  Actual out;
  volatile int32_t integer = 0;
  volatile double real = 0;
  const char *volatile text = nullptr;
  const double *volatile store = nullptr;
  const int32_t a = s.a, b = s.b;
  const double x = s.x, y = s.y;
  underx87(s.controlword, out, [&] {
    switch (s.fn) {
      case Fn::ea: integer = e.ea(a); break;
      case Fn::nea: text = e.nea(a); break;
      case Fn::ead: real = e.ead(a); break;
      case Fn::nead: text = e.nead(a); break;
      case Fn::pead: store = e.pead(a); break;
      case Fn::sa: integer = e.sa(b, a); break;
      case Fn::nsa: text = testhost::callwitheax(e.nsa, static_cast<uint32_t>(a)); break;
      case Fn::sad: real = e.sad(x, a); break;
      case Fn::nsad: text = e.nsad(a); break;
      case Fn::rsa: integer = e.rsa(a); break;
      case Fn::rsad: real = e.rsad(a); break;
      case Fn::psad: store = e.psad(a, value); break;
      case Fn::eb: integer = e.eb(a); break;
      case Fn::neb: text = e.neb(a); break;
      case Fn::sb: integer = e.sb(b, a); break;
      case Fn::nsb: text = e.nsb(a); break;
      case Fn::rsb: integer = e.rsb(a); break;
      case Fn::titre: text = e.titre(); break;
      case Fn::detail: text = e.detail(); break;
      case Fn::stdea: integer = e.stdea(a); break;
      case Fn::stdnea: text = e.stdnea(a); break;
      case Fn::stdead: real = e.stdead(a); break;
      case Fn::stdnead: text = e.stdnead(a); break;
      case Fn::stdsa: integer = e.stdsa(a, b); break;
      case Fn::stdnsa: text = e.stdnsa(a); break;
      case Fn::stdsad: real = e.stdsad(a, x); break;
      case Fn::stdnsad: text = e.stdnsad(a); break;
      case Fn::stdrsad: real = e.stdrsad(a); break;
      case Fn::stdeb: integer = e.stdeb(a); break;
      case Fn::stdneb: text = e.stdneb(a); break;
      case Fn::stdsb: integer = e.stdsb(a, b); break;
      case Fn::stdnsb: text = e.stdnsb(a); break;
      case Fn::stdrsb: integer = e.stdrsb(a); break;
      case Fn::stdtitre: text = e.stdtitre(); break;
      case Fn::stddetail: text = e.stddetail(); break;
      case Fn::eadouble: real = e.eadouble(x); break;
      case Fn::neadouble: text = e.neadouble(x); break;
      case Fn::sadouble: real = e.sadouble(y, x); break;
      case Fn::nsadouble: text = e.nsadouble(x); break;
      case Fn::rsadouble: real = e.rsadouble(x); break;
      case Fn::ebdouble: real = e.ebdouble(x); break;
      case Fn::nebdouble: text = e.nebdouble(x); break;
      case Fn::sbdouble: real = e.sbdouble(y, x); break;
      case Fn::nsbdouble: text = e.nsbdouble(x); break;
      case Fn::rsbdouble: real = e.rsbdouble(x); break;
      case Fn::count: break;
    }
  });
  out.integer = integer;
  out.real = real;
  out.text = text;
  out.store = store;
  return out;
}

// Runs a sequence from a fresh power-on and load; returns an empty text when every call
// checks out, or what went wrong and at which call.
std::string runsequence(int poweron, const std::vector<Step> &steps, size_t *failedat = nullptr) {
  tixorsim::reset(poweron);
  testhost::Library library;
  if (library.handle() == nullptr) return "the library does not load";
  const Exports e(library);
  Model model(poweron);
  std::map<std::pair<int, int32_t>, const char *> textaddress;
  const double *peadstore = nullptr;
  const double *psadstore = nullptr;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step &s = steps[i];
    std::string wrong;
    auto expect = [&](bool ok, const std::string &what) {
      if (!ok) wrong += "\n    " + what;
    };
    tixorsim_setcount(0, s.counts[0]);
    tixorsim_setcount(1, s.counts[1]);
    const int databefore = tixorsim_dataregister();
    const unsigned accessesbefore = tixorsim_accesses();
    const double value = s.y;
    const uint64_t valuebits = bitsof(value);
    const Actual got = invoke(e, s, &value);
    const Outcome want = expected(model, s);

    switch (want.kind) {
      case Kind::integer:
        expect(got.integer == want.integer,
               "result " + std::to_string(got.integer) + ", expected " + std::to_string(want.integer));
        break;
      case Kind::real:
        expect(bitsof(got.real) == bitsof(want.real), "result " + std::to_string(got.real) + " (" +
                                                         std::to_string(bitsof(got.real)) + "), expected " +
                                                         std::to_string(want.real));
        break;
      case Kind::text: {
        if (got.text == nullptr) {
          expect(false, "a null text");
          break;
        }
        const size_t length = strnlen(got.text, 64);
        expect(length < 64, "a text without a NUL in its first 64 bytes");
        const std::string text(got.text, length);
        expect(text == want.text, "text " + testing::PrintToString(text) + ", expected " +
                                      testing::PrintToString(want.text));
        auto [known, inserted] = textaddress.try_emplace({want.textfamily, want.textchannel}, got.text);
        expect(inserted || known->second == got.text, "the same text at a different address");
        break;
      }
      case Kind::store: {
        if (got.store == nullptr) {
          expect(false, "a null store address");
          break;
        }
        const double *&store = s.fn == Fn::pead ? peadstore : psadstore;
        if (store == nullptr) store = got.store;
        expect(got.store == store, "the store moved");
        expect(bitsof(*got.store) == bitsof(want.real),
               "stored " + std::to_string(*got.store) + ", expected " + std::to_string(want.real));
        expect(bitsof(value) == valuebits, "psad changed the caller's value");
        break;
      }
    }
    const unsigned accesses = tixorsim_accesses() - accessesbefore;
    expect(accesses == want.accesses,
           std::to_string(accesses) + " port accesses, expected " + std::to_string(want.accesses));
    expect(tixorsim_openports() == 0, "a port descriptor left open");
    const int data = tixorsim_dataregister();
    expect(data == model.data, "data register " + std::to_string(data) + ", expected " + std::to_string(model.data));
    if (want.accesses == 2 && (s.fn == Fn::sb || s.fn == Fn::stdsb || s.fn == Fn::sbdouble)) {
      int images = 0;
      for (int r = 0; r < 4; ++r) images |= model.commanded[r] << r;
      expect((data & 0x0F) == images, "relay lines differ from the commanded images");
      expect((data & 0xF0) == (databefore & 0xF0), "sb changed D4-D7");
    }
    expect(got.controlword == s.controlword, "x87 control word changed to " + std::to_string(got.controlword));
    expect(got.tags == 0xFFFF, "x87 register stack not empty after the call (tags " + std::to_string(got.tags) + ")");
    if (!wrong.empty()) {
      if (failedat != nullptr) *failedat = i;
      return "call " + std::to_string(i + 1) + ", " + describe(s) + ":" + wrong;
    }
  }
  return "";
}

// Drops calls while the sequence still fails: halves, quarters, ... down to single calls.
std::vector<Step> shrink(int poweron, std::vector<Step> steps) {
  unsigned runs = 0;
  for (size_t chunk = steps.size() / 2; chunk >= 1 && runs < 3000; chunk /= 2) {
    for (size_t start = 0; start + chunk <= steps.size() && runs < 3000;) {
      std::vector<Step> candidate(steps.begin(), steps.begin() + static_cast<ptrdiff_t>(start));
      candidate.insert(candidate.end(), steps.begin() + static_cast<ptrdiff_t>(start + chunk), steps.end());
      ++runs;
      if (!candidate.empty() && !runsequence(poweron, candidate).empty()) {
        steps = std::move(candidate);
      } else {
        start += chunk;
      }
    }
  }
  return steps;
}

TEST(RandomCalls, EveryCallAnswersAsTheModelAndKeepsTheInvariants) {
  const uint64_t seed = environmentnumber("TIXOR_RANDOM_SEED", defaultseed);
  const uint64_t limit = environmentnumber("TIXOR_RANDOM_CALLS", defaultcalls);
  Generator generator(seed);
  uint64_t calls = 0;
  unsigned sequences = 0;
  while (calls < limit) {
    const int poweron = generator.poweron();
    std::vector<Step> steps(std::min<uint64_t>(1 + generator.below(400), limit - calls));
    for (Step &s : steps) s = generator.step();
    ++sequences;
    size_t failedat = 0;
    const std::string wrong = runsequence(poweron, steps, &failedat);
    calls += steps.size();
    if (wrong.empty()) continue;
    steps.resize(failedat + 1);
    const std::vector<Step> shortest = shrink(poweron, steps);
    std::string listing;
    for (const Step &s : shortest) listing += "\n  " + describe(s);
    FAIL() << "seed " << seed << " (TIXOR_RANDOM_SEED), sequence " << sequences << " from power-on data "
           << poweron << ": " << wrong << "\nshortest failing sequence found (" << shortest.size()
           << " calls, fresh load):" << listing << "\nit fails with: " << runsequence(poweron, shortest);
  }
  printf("random calls: seed %" PRIu64 ", %" PRIu64 " calls in %u sequences\n", seed, calls, sequences);
}

}  // namespace
}  // namespace reliability
