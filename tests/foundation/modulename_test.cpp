// The module name in a report is the file name the library was loaded under, without its
// directories, whatever path and name the host used.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "host.h"
#include "reports.h"

namespace fs = std::filesystem;

namespace {

class ModuleName : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lxtixor-module-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "deep" / "er");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The module name of the report of a start-up that found no device, with the library
  // loaded through `path`.
  static std::string reportedmodule(const fs::path &path) {
    const testhost::ChildResult child = testhost::runchild([&path] {
      tixorsim::reset(0, 0, 0, true);
      if (dlopen(path.c_str(), RTLD_NOW) == nullptr) printf("dlopen failed: %s\n", dlerror());
    });
    EXPECT_EQ(child.output, "");
    const std::string prefix = "Exception EInOutError dans le module ";
    const size_t end = child.errors.find(" dans ", prefix.size());
    if (!child.errors.starts_with(prefix) || end == std::string::npos) return "no report: " + child.errors;
    const std::string module = child.errors.substr(prefix.size(), end - prefix.size());
    EXPECT_EQ(child.errors, testhost::exceptionreport(module, testhost::reportedaddress(child.errors),
                                                      "Fichier introuvable."));
    return module;
  }

  fs::path dir_;
};

TEST_F(ModuleName, IsTheLastComponentOfThePathAsLoaded) {
  const fs::path built = testhost::librarypath();
  fs::copy_file(built, dir_ / "deep" / "er" / "liblxtixor.so");
  fs::copy_file(built, dir_ / "copy-of-tixor.so.1");
  fs::create_symlink(built, dir_ / "tixor-link.so");

  EXPECT_EQ(reportedmodule(built), "liblxtixor.so");
  EXPECT_EQ(reportedmodule(dir_ / "deep" / "er" / "liblxtixor.so"), "liblxtixor.so");
  EXPECT_EQ(reportedmodule(dir_ / "deep" / ".." / "copy-of-tixor.so.1"), "copy-of-tixor.so.1");
  EXPECT_EQ(reportedmodule(dir_ / "tixor-link.so"), "tixor-link.so");
}

}  // namespace
