// What every function of the three families answers without the converters: unsupported
// numbers, channel names, the fictitious channels, and how many port accesses each call costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "families.h"

using families::Families;
using families::Loaded;

namespace {

using Answer = std::variant<int32_t, double, std::string>;

// Copies the text out at once, since nea's store is overwritten by its next call. A null address
// is reported with ADD_FAILURE, because a fatal assertion only works in a void function, and the
// substitute text keeps std::string from being built from null.
Answer text(const char *address) {
  if (address == nullptr) {
    ADD_FAILURE() << "a null address instead of a text";
    return std::string("<null>");
  }
  return std::string(address);
}

// On null this answers with the text alternative, which can never equal the double that the pead
// and psad probes expect, so the comparison in the test fails too.
Answer stored(const double *address) {
  if (address == nullptr) {
    ADD_FAILURE() << "a null address instead of a result store";
    return std::string("<null>");
  }
  return *address;
}

// Kept at namespace scope so that the captureless lambdas below can pass its address to psad.
constexpr double psadargument = 1.5;

// One function reduced to a call with a channel number. The lambda fills in any other argument and
// wraps the result in an Answer, so integers, reals and texts go through the same test.
struct Probe {
  const char *name;
  std::function<Answer(const Families &, int32_t)> call;
  Answer unsupported;          // the answer for every number not in `valid`
  std::vector<int32_t> valid;  // numbers of `numbers` below with a real meaning
};

void PrintTo(const Probe &p, std::ostream *os) { *os << p.name; }

// Variants are equal only when they hold the same alternative, so the int32_t -777 and the double
// -777.0 differ and a probe also checks the kind of result. These constants stand before the table
// because it copies them during static initialisation, which runs in order of definition.
const Answer unavailable = int32_t{-777};
const Answer unavailablereal = -777.0;
const Answer empty = std::string();

// An empty valid list means that all the numbers are tried: sa, sad and psad must answer 0 just as
// they answer 7. For nsa four numbers are left out, such as -65536, which is 0xFFFF0000 with a
// zero low half; 65537 has 1 there and must get the empty text.
const std::vector<Probe> probes = {
    {"ea", [](const Families &f, int32_t n) -> Answer { return f.ea(n); }, unavailable, {0, 1, 2, 3}},
    {"nea", [](const Families &f, int32_t n) { return text(f.nea(n)); }, empty, {0, 1, 2, 3}},
    {"ead", [](const Families &f, int32_t n) -> Answer { return f.ead(n); }, unavailablereal, {0, 1, 2, 3}},
    {"nead", [](const Families &f, int32_t n) { return text(f.nead(n)); }, empty, {0, 1, 2, 3}},
    {"pead", [](const Families &f, int32_t n) { return stored(f.pead(n)); }, unavailablereal, {0, 1, 2, 3}},
    // The writing functions of the analog output ignore the channel altogether.
    {"sa", [](const Families &f, int32_t n) -> Answer { return f.sa(n, 100); }, unavailable, {}},
    {"sad", [](const Families &f, int32_t n) -> Answer { return f.sad(n, 3.5); }, 0.0, {}},
    {"psad", [](const Families &f, int32_t n) { return stored(f.psad(n, &psadargument)); }, 0.0, {}},
    // nsa sees the 16 bits of AX: every number whose low half is 0 is channel 0.
    {"nsa",
     [](const Families &f, int32_t n) { return text(f.nsa(static_cast<uint32_t>(n))); },
     empty,
     {0, 65536, -65536, INT32_MIN}},
    {"nsad", [](const Families &f, int32_t n) { return text(f.nsad(n)); }, empty, {0}},
    {"rsa", [](const Families &f, int32_t n) -> Answer { return f.rsa(n); }, unavailable, {0}},
    {"rsad", [](const Families &f, int32_t n) -> Answer { return f.rsad(n); }, unavailablereal, {0}},
    {"eb", [](const Families &f, int32_t n) -> Answer { return f.eb(n); }, unavailable, {0, 1}},
    {"neb", [](const Families &f, int32_t n) { return text(f.neb(n)); }, empty, {0, 1}},
    {"sb", [](const Families &f, int32_t n) -> Answer { return f.sb(n, 1); }, unavailable, {0, 1, 2, 3}},
    {"nsb", [](const Families &f, int32_t n) { return text(f.nsb(n)); }, empty, {0, 1, 2, 3}},
    {"rsb", [](const Families &f, int32_t n) -> Answer { return f.rsb(n); }, unavailable, {0, 1, 2, 3}},
};

// The 32-bit extremes, the numbers just outside each family's range, and numbers whose low
// byte or low half alone would look valid.
const std::vector<int32_t> numbers = {INT32_MIN, INT32_MIN + 1, -65536, -256, -2, -1, 0,     1,     2,
                                      3,         4,             7,      256,  257, 65535, 65536, 65537, INT32_MAX};

class Unsupported : public testing::TestWithParam<Probe> {};

TEST_P(Unsupported, NumbersGetTheFixedAnswerWithoutTouchingThePort) {
  const Probe &p = GetParam();
  Loaded loaded(0x00);
  for (int32_t n : numbers) {
    if (std::find(p.valid.begin(), p.valid.end(), n) != p.valid.end()) continue;
    SCOPED_TRACE(std::string(p.name) + "(" + std::to_string(n) + ")");
    const unsigned before = tixorsim_accesses();
    EXPECT_EQ(p.call(loaded.api, n), p.unsupported);
    EXPECT_EQ(tixorsim_accesses(), before) << "port accessed";
  }
  // Start-up turns the 0x00 found into 0xB0, and no call in the loop may have changed it. For sb
  // this also catches a shortened channel number: 257 cut to its low byte would switch relay 1 on,
  // giving 0xB2 and a 1 from rsb.
  EXPECT_EQ(tixorsim_dataregister(), 0xB0);
  for (int relay = 0; relay < 4; ++relay) EXPECT_EQ(loaded.api.rsb(relay), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFunction, Unsupported, testing::ValuesIn(probes),
                         [](const testing::TestParamInfo<Probe> &info) { return std::string(info.param.name); });

// All seven calls are made before the first text is looked at; nea appears only once, so no second
// nea call overwrites its store before the check. The 65536 for nsad has a zero low half and still
// must not count as channel 0.
TEST(Unsupported, EmptyTextsAreRealAddressesOfANul) {
  Loaded loaded(0x00);
  const Families &f = loaded.api;
  for (const char *t : {f.nea(7), f.nead(7), f.nsa(1), f.nsad(65536), f.neb(2), f.nsb(4), f.nsb(-1)}) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], '\0');
  }
}

struct Name {
  const char *function;
  std::function<const char *(const Families &)> call;
  std::string text;  // ISO-8859-1 bytes
};

// The hex escape ends at the i, which is no hex digit, so it yields the single byte 0xE9.
const std::string reinit = "R\xE9initialisation";

const std::vector<Name> names = {
    {"nea(0)", [](const Families &f) { return f.nea(0); }, "CAN voie 0"},
    {"nea(1)", [](const Families &f) { return f.nea(1); }, "CAN voie 1"},
    {"nea(2)", [](const Families &f) { return f.nea(2); }, "RAZ pour impression"},
    {"nea(3)", [](const Families &f) { return f.nea(3); }, reinit},
    {"nead(0)", [](const Families &f) { return f.nead(0); }, "E. analogique 0"},
    {"nead(1)", [](const Families &f) { return f.nead(1); }, "E. analogique 1"},
    {"nead(2)", [](const Families &f) { return f.nead(2); }, "RAZ pour impression"},
    {"nead(3)", [](const Families &f) { return f.nead(3); }, reinit},
    {"nsa(0)", [](const Families &f) { return f.nsa(0); }, "SA fictive"},
    {"nsa(0xFFFF0000)", [](const Families &f) { return f.nsa(0xFFFF0000u); }, "SA fictive"},
    {"nsa(0xFFFF0001)", [](const Families &f) { return f.nsa(0xFFFF0001u); }, ""},
    {"nsad(0)", [](const Families &f) { return f.nsad(0); }, "SA fictive"},
    {"neb(0)", [](const Families &f) { return f.neb(0); }, "EB fictive 0"},
    {"neb(1)", [](const Families &f) { return f.neb(1); }, "EB fictive 1"},
    {"nsb(0)", [](const Families &f) { return f.nsb(0); }, "relais A"},
    {"nsb(1)", [](const Families &f) { return f.nsb(1); }, "relais B"},
    {"nsb(2)", [](const Families &f) { return f.nsb(2); }, "relais C"},
    {"nsb(3)", [](const Families &f) { return f.nsb(3); }, "relais D"},
};

TEST(Names, EveryChannelHasItsTextWithoutPortAccess) {
  Loaded loaded(0x00);
  for (const Name &n : names) {
    SCOPED_TRACE(n.function);
    const char *t = n.call(loaded.api);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), n.text);
  }
  // Guards the expected text itself: with the accented letter as one byte it has 16 bytes, in
  // UTF-8 it would have 17.
  EXPECT_EQ(reinit.size(), 16u);
  EXPECT_EQ(static_cast<unsigned char>(reinit[1]), 0xE9u);
  EXPECT_EQ(tixorsim_accesses(), 2u) << "only the start-up's two accesses";
}

// nead, nsad, neb and nsb hand out constants: the same address every time, and a later
// nea does not change what they point to.
TEST(Names, ConstantTextsStayPutWhileNeaChanges) {
  Loaded loaded(0x00);
  const Families &f = loaded.api;
  // nead(9) is included because the empty text of an unsupported number must keep its address as
  // well.
  const char *constants[] = {f.nead(2), f.nead(3), f.nsad(0), f.neb(1), f.nsb(3), f.nead(9)};
  const std::string texts[] = {"RAZ pour impression", reinit, "SA fictive", "EB fictive 1", "relais D", ""};
  f.nea(0);
  // nead(2) and nea(2) give the same words, so only the address can show that nea returns a copy.
  EXPECT_NE(f.nea(2), constants[0]) << "nea copies into its own store";
  f.nea(1);
  const char *again[] = {f.nead(2), f.nead(3), f.nsad(0), f.neb(1), f.nsb(3), f.nead(9)};
  for (size_t i = 0; i < std::size(constants); ++i) {
    // For char pointers EXPECT_EQ compares addresses; the next line compares the bytes, read
    // through the address handed out before the nea calls.
    EXPECT_EQ(again[i], constants[i]);
    EXPECT_EQ(std::string(constants[i]), texts[i]);
  }
}

TEST(FictitiousChannels, AnswerTheirFixedValues) {
  Loaded loaded(0x00);
  const Families &f = loaded.api;
  EXPECT_EQ(f.eb(0), 0);
  EXPECT_EQ(f.eb(1), 1);
  EXPECT_EQ(f.rsa(0), 2);
  EXPECT_EQ(f.rsad(0), 2.0);
  EXPECT_EQ(f.sa(0, 100), -777);
  EXPECT_EQ(f.sad(0, 3.5), 0.0);
  EXPECT_EQ(f.sad(7, -1.0), 0.0);
  EXPECT_EQ(tixorsim_accesses(), 2u);
}

// The expected port accesses of one call or group of calls, whose results are discarded. A
// converter read takes 21 reads and 22 writes, 43 accesses.
struct Cost {
  const char *call;
  std::function<void(const Families &)> run;
  unsigned reads;
  unsigned writes;
};

void PrintTo(const Cost &c, std::ostream *os) { *os << c.call; }

class Costs : public testing::TestWithParam<Cost> {};

// Each access is one open, seek, one-byte transfer and close of the device, in that order.
TEST_P(Costs, EachCallMakesExactlyItsAccesses) {
  const Cost c = GetParam();
  Loaded loaded(0x00, 5, 6);
  // The counter still holds the start-up's accesses, so a baseline is needed, whereas the event
  // trace compared below holds only those of the run.
  const unsigned before = tixorsim_accesses();
  c.run(loaded.api);
  const unsigned accesses = c.reads + c.writes;
  EXPECT_EQ(tixorsim_accesses() - before, accesses);

  const std::vector<tixorsim_event> events = tixorsim::events();
  // Fatal, because the loop indexes up to i + 3 and a count that is no multiple of four would run
  // past the end. One ea(0) gives 4 * 43 = 172 events.
  ASSERT_EQ(events.size(), 4 * accesses);
  unsigned reads = 0;
  unsigned writes = 0;
  for (size_t i = 0; i < events.size(); i += 4) {
    SCOPED_TRACE("access " + std::to_string(i / 4 + 1));
    EXPECT_EQ(events[i].call, TIXORSIM_CALL_OPEN);
    EXPECT_EQ(events[i + 1].call, TIXORSIM_CALL_LSEEK);
    EXPECT_TRUE(events[i + 2].call == TIXORSIM_CALL_READ || events[i + 2].call == TIXORSIM_CALL_WRITE);
    EXPECT_EQ(events[i + 3].call, TIXORSIM_CALL_CLOSE);
    // The four events must carry one access number, so calls of two different accesses cannot pass
    // for one.
    for (size_t k = 1; k < 4; ++k) EXPECT_EQ(events[i + k].access, events[i].access);
    (events[i + 2].call == TIXORSIM_CALL_READ ? reads : writes) += 1;
  }
  // A missing read and an extra write would cancel out in the total, so each kind is compared on
  // its own.
  EXPECT_EQ(reads, c.reads);
  EXPECT_EQ(writes, c.writes);
}

// Instances are named by index, since labels such as "sb(0, 1)" hold characters that gtest does
// not allow in test names.
INSTANTIATE_TEST_SUITE_P(
    EveryKindOfCall, Costs,
    testing::Values(Cost{"ea(0)", [](const Families &f) { f.ea(0); }, 21, 22},
                    Cost{"ea(1)", [](const Families &f) { f.ea(1); }, 21, 22},
                    Cost{"ead(0)", [](const Families &f) { f.ead(0); }, 21, 22},
                    Cost{"pead(1)", [](const Families &f) { f.pead(1); }, 21, 22},
                    Cost{"ea(2)", [](const Families &f) { f.ea(2); }, 0, 1},
                    Cost{"ead(3)", [](const Families &f) { f.ead(3); }, 1, 1},
                    Cost{"sb(0, 1)", [](const Families &f) { f.sb(0, 1); }, 1, 1},
                    Cost{"sb(3, 0)", [](const Families &f) { f.sb(3, 0); }, 1, 1},
                    Cost{"names",
                         [](const Families &f) {
                           // Sixteen name lookups in all, 4 * 3 in the loop and four after it,
                           // none of which may reach the port.
                           for (int n = 0; n < 4; ++n) {
                             f.nea(n);
                             f.nead(n);
                             f.nsb(n);
                           }
                           f.nsa(0);
                           f.nsad(0);
                           f.neb(0);
                           f.neb(1);
                         },
                         0, 0},
                    Cost{"fictitious channels and read-backs",
                         [](const Families &f) {
                           f.eb(0);
                           f.eb(1);
                           f.sa(0, 1);
                           f.sad(0, 1.0);
                           f.psad(0, &psadargument);
                           f.rsa(0);
                           f.rsad(0);
                           for (int relay = 0; relay < 4; ++relay) f.rsb(relay);
                         },
                         0, 0}),
    [](const testing::TestParamInfo<Cost> &info) { return std::to_string(info.index); });

}  // namespace
