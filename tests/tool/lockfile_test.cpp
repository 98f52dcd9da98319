// Where the lock of the interface lives: /run/lock unless the environment names another file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lock.h"

namespace {

TEST(LockFile, IsInRunLockUnlessTheEnvironmentNamesAnother) {
  const struct {
    const char *setting;  // nullptr: unset
    const char *path;
  } cases[] = {{nullptr, "/run/lock/tixor.lock"}, {"", "/run/lock/tixor.lock"}, {"/tmp/own.lock", "/tmp/own.lock"}};
  for (const auto &c : cases) {
    if (c.setting == nullptr) {
      unsetenv("TIXOR_LOCK_FILE");
    } else {
      setenv("TIXOR_LOCK_FILE", c.setting, 1);
    }
    EXPECT_EQ(tixor::lockfilepath(), c.path) << (c.setting != nullptr ? c.setting : "(unset)");
  }
  unsetenv("TIXOR_LOCK_FILE");
}

}  // namespace
