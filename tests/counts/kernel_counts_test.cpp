// What every call of every export costs in system calls of the process, counted by tracing
// it on the kernel: a plain file stands for /dev/port in a private mount namespace, so the
// port accesses are real system calls and anything else the library did would be counted
// too. Each call is made twice: a cost paid on the first call only shows as well.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "exportcalls.h"
#include "portfile.h"
#include "syscalltrace.h"

namespace {

using exportcalls::Case;
using syscalltrace::Result;

constexpr unsigned callsofeach = 2;

void callevery(const std::vector<Case> &table) {
  if (const std::string why = portfile::makeprivateport(); !why.empty()) syscalltrace::unavailable(why);
  void *library = dlopen(LXTIXOR_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) syscalltrace::failed(dlerror());
  std::vector<void *> functions;
  for (const Case &c : table) {
    void *function = dlsym(library, c.symbol);
    if (function == nullptr) syscalltrace::failed(std::string("no export ") + c.symbol);
    functions.push_back(function);
  }
  syscalltrace::mark();
  for (size_t i = 0; i < table.size(); ++i) {
    for (unsigned n = 0; n < callsofeach; ++n) {
      exportcalls::call(table[i], functions[i], 1);
      syscalltrace::mark();
    }
  }
}

TEST(KernelSystemCalls, EveryCallMakesExactlyItsPortAccessesAndNothingElse) {
  const std::vector<Case> &table = exportcalls::cases();
  const Result result = syscalltrace::trace([&] { callevery(table); });
  if (result.outcome == Result::Outcome::unavailable) GTEST_SKIP() << "no private /dev/port: " << result.message;
  ASSERT_EQ(result.outcome, Result::Outcome::completed) << result.message;
  ASSERT_EQ(result.segments.size(), table.size() * callsofeach);
  for (size_t i = 0; i < table.size(); ++i) {
    for (unsigned n = 0; n < callsofeach; ++n) {
      EXPECT_EQ(result.segments[i * callsofeach + n], table[i].systemcalls)
          << table[i].label << ", call " << n + 1;
    }
  }
}

}  // namespace
