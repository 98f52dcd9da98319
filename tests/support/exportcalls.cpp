/*
 * Builds a table of calls to the library's exports, each with its arguments and the number of port
 * device calls it is expected to cost, and performs any entry through a function pointer of the
 * right type. The table is filled family by family on first use. Later, the shape stored in an
 * entry selects both the pointer type and which of its number fields are passed, so shape, fields
 * and symbol must agree.
 */
#include "exportcalls.h"

#include <cstdio>

#include "exporttypes.h"

namespace exportcalls {

namespace {

// What one call costs on the port device.
constexpr unsigned portaccess = 4;                    // open, lseek, transfer, close
// 43 port accesses of 4 calls each make 172 calls for one read, whichever converter was asked for.
constexpr unsigned converterread = 43 * portaccess;   // both converters clocked once
constexpr unsigned restoreprinter = 1 * portaccess;   // one write of the saved data register
constexpr unsigned reinitialise = 2 * portaccess;     // one read and one write
constexpr unsigned relayswitch = 2 * portaccess;      // one read and one write
constexpr unsigned constants = 0;

// Integers arrive here as doubles, which hold every int32_t exactly, and "%.0f" prints them
// without a fraction: 2147483647 gives "ea(2147483647)". A format with one number ignores the
// second. Labels longer than 63 characters would be cut.
std::string formatted(const char *format, const char *symbol, double first, double second = 0) {
  char text[64];
  snprintf(text, sizeof text, format, symbol, first, second);
  return text;
}

// Appends to a vector it does not own, which must outlive it. The family set last applies to the
// entries that follow, so the order of calls in build() matters.
class Table {
 public:
  explicit Table(std::vector<Case> &out) : out_(out) {}

  void family(const char *name) { family_ = name; }

  void one(const char *symbol, Shape shape, int32_t channel, unsigned calls) {
    add(formatted("%s(%.0f)", symbol, channel), symbol, shape, channel, 0, 0, 0, calls);
  }
  void two(const char *symbol, Shape shape, int32_t channel, int32_t value, unsigned calls) {
    add(formatted("%s(%.0f, %.0f)", symbol, channel, value), symbol, shape, channel, value, 0, 0, calls);
  }
  // Takes no cost, unlike its neighbours: entries made here are always expected to leave the port
  // alone.
  void withreal(const char *symbol, Shape shape, int32_t channel, double value) {
    add(formatted("%s(%.0f, %.1f)", symbol, channel, value), symbol, shape, channel, 0, 0, value, constants);
  }
  void none(const char *symbol) {
    add(std::string(symbol) + "()", symbol, Shape::wordfromnothing, 0, 0, 0, 0, constants);
  }
  // The channel goes into the real field, because shapes with real arguments read that one and not
  // the integer channel.
  void real(const char *symbol, Shape shape, double channel, unsigned calls) {
    add(formatted("%s(%.1f)", symbol, channel), symbol, shape, 0, 0, channel, 0, calls);
  }
  void tworeals(const char *symbol, double channel, double value, unsigned calls) {
    add(formatted("%s(%.1f, %.1f)", symbol, channel, value), symbol, Shape::realfromtworeals, 0, 0, channel,
        value, calls);
  }

 private:
  // Fields that a shape does not use are left at 0, and call() never passes them on.
  void add(std::string label, const char *symbol, Shape shape, int32_t channel, int32_t value, double realchannel,
           double realvalue, unsigned calls) {
    out_.push_back({std::move(label), symbol, family_, shape, channel, value, realchannel, realvalue, calls});
  }

  std::vector<Case> &out_;
  const char *family_ = "";
};

// The analog inputs and their variants share the channel meanings: 0 and 1 read the
// converters, 2 and 3 are the two actions, anything else is answered without the port.
template <typename Add>
void analogchannels(Add add) {
  // Each variant gets the same six channels, so that a difference between variants shows up. 4 and
  // -1 lie just outside the range 0 to 3, one on either side.
  add(0, converterread);
  add(1, converterread);
  add(2, restoreprinter);
  add(3, reinitialise);
  add(4, constants);
  add(-1, constants);
}

std::vector<Case> build() {
  std::vector<Case> out;
  Table t(out);
  using enum Shape;

  t.family("analog inputs");
  analogchannels([&](int32_t channel, unsigned calls) { t.one("ea", wordfromint, channel, calls); });
  t.one("ea", wordfromint, 2147483647, constants);
  t.one("nea", wordfromint, 0, constants);
  t.one("nea", wordfromint, 7, constants);
  analogchannels([&](int32_t channel, unsigned calls) { t.one("ead", realfromint, channel, calls); });
  t.one("nead", wordfromint, 0, constants);
  t.one("nead", wordfromint, 7, constants);
  analogchannels([&](int32_t channel, unsigned calls) { t.one("pead", wordfromregister, channel, calls); });

  t.family("analog outputs");
  t.two("sa", wordfromtwoints, 0, 5, constants);
  t.one("nsa", wordfromregister, 0, constants);
  t.one("nsa", wordfromregister, 1, constants);
  t.withreal("sad", realfromintreal, 0, 1.5);
  t.one("nsad", wordfromint, 0, constants);
  t.one("rsa", wordfromint, 0, constants);
  t.one("rsa", wordfromint, 1, constants);
  t.one("rsad", realfromint, 0, constants);
  t.withreal("psad", wordfromregisterpair, 0, 1.5);

  t.family("binary");
  t.one("eb", wordfromint, 0, constants);
  t.one("eb", wordfromint, 5, constants);
  t.one("neb", wordfromint, 0, constants);
  // The relay comes first and its value second, as in the label: "sb(0, 1)" sets relay 0 to 1.
  // Relays 0 and 3 cost 2 accesses, thus 8 calls; 4 and -1 are expected to cost none.
  t.two("sb", wordfromtwoints, 0, 1, relayswitch);
  t.two("sb", wordfromtwoints, 3, 0, relayswitch);
  t.two("sb", wordfromtwoints, 4, 1, constants);
  t.two("sb", wordfromtwoints, -1, 1, constants);
  t.one("nsb", wordfromint, 0, constants);
  t.one("rsb", wordfromint, 0, constants);
  t.one("rsb", wordfromint, 4, constants);

  t.family("identification");
  t.none("titre");
  t.none("detail");

  t.family("stdcall variants");
  analogchannels([&](int32_t channel, unsigned calls) { t.one("stdea", wordfromint, channel, calls); });
  t.one("stdnea", wordfromint, 0, constants);
  analogchannels([&](int32_t channel, unsigned calls) { t.one("stdead", realfromint, channel, calls); });
  t.one("stdnead", wordfromint, 0, constants);
  t.two("stdsa", wordfromtwointsstd, 0, 5, constants);
  t.one("stdnsa", wordfromint, 0, constants);
  t.withreal("stdsad", realfromintrealstd, 0, 1.5);
  t.one("stdnsad", wordfromint, 0, constants);
  t.one("stdrsad", realfromint, 0, constants);
  t.one("stdeb", wordfromint, 0, constants);
  t.one("stdneb", wordfromint, 0, constants);
  t.two("stdsb", wordfromtwointsstd, 2, 1, relayswitch);
  t.two("stdsb", wordfromtwointsstd, 4, 1, constants);
  t.one("stdnsb", wordfromint, 0, constants);
  t.one("stdrsb", wordfromint, 0, constants);
  t.none("stdtitre");
  t.none("stddetail");

  t.family("real variants");
  // The integer channel is converted to double on its way into real(), so channel -1 is labelled
  // "eadouble(-1.0)".
  analogchannels([&](int32_t channel, unsigned calls) { t.real("eadouble", realfromreal, channel, calls); });
  t.real("neadouble", wordfromreal, 0, constants);
  t.tworeals("sadouble", 0, 1.5, constants);
  t.real("nsadouble", wordfromreal, 0, constants);
  t.real("rsadouble", realfromreal, 0, constants);
  t.real("ebdouble", realfromreal, 0, constants);
  t.real("nebdouble", wordfromreal, 0, constants);
  t.tworeals("sbdouble", 1, 1, relayswitch);
  t.tworeals("sbdouble", 4, 1, constants);
  t.real("nsbdouble", wordfromreal, 0, constants);
  t.real("rsbdouble", realfromreal, 0, constants);
  return out;
}

// Results are stored where the compiler must assume someone reads them, so no call and no
// result is optimised away; a real result is popped off the x87 stack by the store.
template <typename T>
volatile T kept;

// There is one volatile variable for each result type, and each call overwrites the last result.
// It is a sink only; nothing here reads it back.
template <typename T>
void keep(T result) {
  kept<T> = result;
}

// The arguments are passed in the order given, so the caller has already put them in the order
// that F declares. F must match the function's real calling convention, as the cast checks
// nothing. A count of 0 makes no call.
template <typename F, typename... Arguments>
void repeat(void *function, unsigned count, Arguments... arguments) {
  const F f = reinterpret_cast<F>(function);
  for (unsigned i = 0; i < count; ++i) keep(f(arguments...));
}

}  // namespace

// Built once, at the first call, and kept until the program ends, so references to its entries
// stay valid.
const std::vector<Case> &cases() {
  static const std::vector<Case> table = build();
  return table;
}

// The function must be the address of the symbol named in the entry; it is not looked up or
// compared here. The expected cost is not checked either, which leaves the counting to the caller.
void call(const Case &c, void *function, unsigned count) {
  using namespace testhost;
  // Left-to-right pointer types list their arguments last first (exporttypes.h).
  switch (c.shape) {
    case Shape::wordfromint:
      return repeat<IntOf>(function, count, c.channel);
    case Shape::realfromint:
      return repeat<RealOf>(function, count, c.channel);
    case Shape::wordfromregister:
      return repeat<TextOfRegister>(function, count, c.channel);
    case Shape::wordfromtwoints:
      // The value goes before the channel here: the entry "sb(3, 0)" becomes f(0, 3). The std
      // shape below keeps the written order, f(channel, value), so swapping the two types would
      // switch the wrong relay without any compile error.
      return repeat<IntOfTwo>(function, count, c.value, c.channel);
    case Shape::wordfromtwointsstd:
      return repeat<IntOfTwoStd>(function, count, c.channel, c.value);
    case Shape::realfromintreal:
      // The same reversal with mixed types: the real is listed first, then the channel, while the
      // std shape below lists the channel first.
      return repeat<RealOfIntReal>(function, count, c.realvalue, c.channel);
    case Shape::realfromintrealstd:
      return repeat<RealOfIntRealStd>(function, count, c.channel, c.realvalue);
    case Shape::wordfromregisterpair: {
      // This shape passes the real by address. The local copy lives until repeat() has returned,
      // so the pointer is valid for all the calls.
      const double value = c.realvalue;
      return repeat<StoreOfAddress>(function, count, c.channel, &value);
    }
    case Shape::wordfromnothing:
      return repeat<TextOfNothing>(function, count);
    case Shape::realfromreal:
      return repeat<RealOfReal>(function, count, c.realchannel);
    case Shape::wordfromreal:
      return repeat<TextOfReal>(function, count, c.realchannel);
    case Shape::realfromtworeals:
      // Both arguments are doubles, so the compiler would accept them in either order; the value
      // must stay first.
      return repeat<RealOfTwoReals>(function, count, c.realvalue, c.realchannel);
  }
}

}  // namespace exportcalls
