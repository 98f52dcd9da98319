// The message table and the two report formats, byte for byte and write by write: fd 2 is a
// packet socket while a report is written, so each write() arrives as one packet.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failure/failure.h"
#include "program.h"
#include "reports.h"

namespace {

// The writes that `call` makes to fd 2, one string per write().
std::vector<std::string> stderrwrites(const std::function<void()> &call) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) abort();
  // Text still buffered for stderr has to reach the real fd 2 now, or a later flush could turn it
  // into a packet of its own.
  fflush(stderr);
  const int saved = dup(2);
  dup2(pair[0], 2);
  close(pair[0]);
  call();
  // pair[0] is already closed, so putting the saved descriptor back closes the last writing end,
  // and recv() below can reach the end. Nothing reads while the call runs, so its writes must fit
  // in the socket's queue.
  dup2(saved, 2);
  close(saved);
  std::vector<std::string> writes;
  // Larger than the 1023-byte limit on a report, so a packet cut by recv() cannot pass for a
  // report cut to that limit.
  char buffer[8192];
  // Every write of a report has bytes; 0 is the end, once the writing side is closed.
  for (ssize_t n; (n = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) writes.emplace_back(buffer, n);
  close(pair[1]);
  return writes;
}

std::vector<std::string> exceptionwrites(const char *message, const void *address) {
  return stderrwrites([&] { lxtixor::report_exception("EInOutError", message, address); });
}

// In no loaded object: the first page is never mapped.
const void *const nowhere = reinterpret_cast<const void *>(0xABCD);

struct Message {
  int32_t code;
  const char *text;
};

TEST(IoMessage, NamesTheKnownNumbersAndWritesAnyOtherInDecimal) {
  const Message table[] = {
      {2, "Fichier introuvable"},
      {3, "Nom de fichier incorrect"},
      {4, "Trop de fichiers ouverts"},
      {5, "Acc\xC3\xA8s au fichier refus\xC3\xA9"},
      {100, "Lecture au-del\xC3\xA0 de la fin de fichier"},
      {101, "Disque plein"},
      {106, "Saisie num\xC3\xA9rique incorrecte"},
      {0, "Erreur E/S 0"},
      {1, "Erreur E/S 1"},
      {13, "Erreur E/S 13"},
      {24, "Erreur E/S 24"},
      {300, "Erreur E/S 300"},
      {INT32_MAX, "Erreur E/S 2147483647"},
  };
  for (const Message &m : table) {
    // The longest decimal text, for INT32_MAX, has 21 characters and fits with its terminator.
    char buffer[32];
    EXPECT_STREQ(lxtixor::io_message(m.code, buffer), m.text) << "error number " << m.code;
  }
}

struct Ending {
  const char *message;
  const char *written;
};

// In a message that is not empty the last character decides: "a.b" has a dot inside and still
// gains one.
TEST(ExceptionReport, AddsAFinalDotUnlessTheMessageIsEmptyOrHasOne) {
  const Ending table[] = {
      {"Fichier introuvable", "Fichier introuvable."},
      {"Acc\xC3\xA8s au fichier refus\xC3\xA9", "Acc\xC3\xA8s au fichier refus\xC3\xA9."},
      {"Fin.", "Fin."},
      {".", "."},
      {"a.b", "a.b."},
      {"", ""},
  };
  for (const Ending &e : table) {
    // The one-element list also requires the whole report to go out in a single write.
    const std::vector<std::string> expected = {testhost::exceptionreport("<unknown>", 0xABCD, e.written)};
    EXPECT_EQ(exceptionwrites(e.message, nowhere), expected) << "message \"" << e.message << "\"";
  }
}

// The expected text is spelled out instead of built by testhost::exceptionreport(), so the layout
// is checked independently of that helper. at(0) throws when no write arrived, which fails the
// test.
TEST(ExceptionReport, WritesTheAddressAsEightUpperCaseDigits) {
  EXPECT_EQ(exceptionwrites("m", reinterpret_cast<const void *>(0xABCD)).at(0),
            "Exception EInOutError dans le module <unknown> dans 0000ABCD.\nm.\n");
  EXPECT_EQ(exceptionwrites("m", nullptr).at(0), "Exception EInOutError dans le module <unknown> dans 00000000.\nm.\n");
}

// Never called: its address serves as a point of code inside this program.
__attribute__((noinline)) void inthisprogram() { asm volatile(""); }

TEST(ExceptionReport, NamesTheObjectThatHoldsTheAddress) {
  const std::string program = program_invocation_name;
  EXPECT_EQ(exceptionwrites("m", reinterpret_cast<const void *>(&inthisprogram)).at(0),
            testhost::exceptionreport(program.substr(program.rfind('/') + 1),
                                      reinterpret_cast<uintptr_t>(&inthisprogram), "m."));
  // Needs &getpid to resolve to the function inside libc, not to a stub in this program.
  EXPECT_EQ(exceptionwrites("m", reinterpret_cast<const void *>(&getpid)).at(0),
            testhost::exceptionreport("libc.so.6", reinterpret_cast<uintptr_t>(&getpid), "m."));
}

// The main program is known to the loader by the argv[0] it was started with; without one,
// it has no file name.
TEST(ExceptionReport, NamesTheMainProgramByItsArgumentZero) {
  struct Case {
    const char *argv0;
    const char *module;
  } cases[] = {{"/some/where/renamed-probe", "renamed-probe"}, {"plain-name", "plain-name"}, {"", "<unknown>"}};
  for (const Case &c : cases) {
    // argv[0] is fixed when a process starts, so each case needs its own. The address is read back
    // from the report, which leaves the module name and the message to be compared.
    const testhost::ChildResult probe = testhost::runprogram(REPORT_PROBE, {c.argv0});
    EXPECT_EQ(probe.errors, testhost::exceptionreport(c.module, testhost::reportedaddress(probe.errors),
                                                      "Fichier introuvable."))
        << "argv[0] \"" << c.argv0 << "\"";
    // A report alone does not end the process: the probe goes on to return 0.
    EXPECT_TRUE(probe.exited);
    EXPECT_EQ(probe.status, 0);
  }
}

TEST(ExceptionReport, IsCutToItsFirst1023Bytes) {
  const std::string head = "Exception EInOutError dans le module <unknown> dans 0000ABCD.\n";
  // The head has 62 bytes, so this is 1023 - 62 - 2 = 959.
  const size_t fits = 1023 - head.size() - 2;  // the longest message whose "." and "\n" fit
  const std::string longest(fits, 'x');
  EXPECT_EQ(exceptionwrites(longest.c_str(), nowhere), std::vector<std::string>{head + longest + ".\n"});
  const std::string over(fits + 1, 'x');
  // With 960 characters the dot is byte 1023 and the line feed is lost.
  EXPECT_EQ(exceptionwrites(over.c_str(), nowhere), std::vector<std::string>{head + over + "."});
  const std::string huge(10000, 'y');
  // Here 961 characters of the message remain, with neither dot nor line feed.
  EXPECT_EQ(exceptionwrites(huge.c_str(), nowhere), std::vector<std::string>{head + huge.substr(0, 1023 - head.size())});
}

struct Number {
  int32_t code;
  const char *field;  // characters 15 to 17
};

// The modulo keeps the number within three characters, so the line's length stays fixed: 300 - 256
// gives 44, padded to " 44".
TEST(RunTimeErrorLine, RightAlignsTheErrorNumberModulo256AndIsTwoWrites) {
  const Number table[] = {{0, "  0"}, {2, "  2"}, {13, " 13"}, {100, "100"},
                          {255, "255"}, {256, "  0"}, {300, " 44"}, {EINVAL, " 22"}};
  for (const Number &n : table) {
    const std::vector<std::string> writes =
        stderrwrites([&] { lxtixor::report_runtime_error(n.code, reinterpret_cast<const void *>(0xAB)); });
    const std::vector<std::string> expected = {std::string("Runtime error ") + n.field + " at 000000AB", "\n"};
    EXPECT_EQ(writes, expected) << "error number " << n.code;
  }
  // The top bit is set here: the address must print as unsigned, in eight digits.
  const std::vector<std::string> high = {"Runtime error   5 at FEDCBA98", "\n"};
  EXPECT_EQ(stderrwrites([] { lxtixor::report_runtime_error(5, reinterpret_cast<const void *>(0xFEDCBA98)); }), high);
}

}  // namespace
