// What a long-running or unusual host does to the library: load and unload it many times,
// call it from several threads, load it from a very long path.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "exports.h"
#include "host.h"
#include "referencemodel.h"

namespace reliability {
namespace {

using testhost::Exports;
using testhost::IntOf;

int opendescriptors() {
  DIR *directory = opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  int count = 0;
  while (readdir(directory) != nullptr) ++count;
  closedir(directory);
  return count;
}

// The size of the address space, in pages.
long addressspacepages() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  statm >> size;
  return size;
}

// One load and unload with a little of everything in between.
void loadcallunload() {
  testhost::Library library;
  const Exports e(library);
  e.ea(0);
  e.sb(1, 2);
  e.nea(1);
  e.pead(1);
  const double value = 1.5;
  e.psad(0, &value);
}

TEST(HostRobustness, HundredsOfLoadsAndUnloadsLeaveNoDescriptorOrMemoryBehind) {
  tixorsim::reset(0x4C, 100, 200);
  for (int i = 0; i < 20; ++i) loadcallunload();  // the loader's own caches settle first
  const int descriptors = opendescriptors();
  const size_t heap = mallinfo2().uordblks;
  const long pages = addressspacepages();
  for (int i = 0; i < 500; ++i) loadcallunload();
  EXPECT_EQ(opendescriptors(), descriptors);
#ifndef __SANITIZE_ADDRESS__
  // Less than two bytes per cycle: anything kept per load would show. (AddressSanitizer has
  // its own allocator and quarantine, and finds leaks itself.)
  EXPECT_LT(mallinfo2().uordblks, heap + 1000) << "heap in use grew by " << mallinfo2().uordblks - heap;
  EXPECT_LE(addressspacepages(), pages + 4) << "address space grew";
#else
  (void)heap;
  (void)pages;
#endif
  EXPECT_EQ(tixorsim_openports(), 0);
}

TEST(HostRobustness, TextsStayRightWhileAnotherThreadMeasures) {
  tixorsim::reset(0x00, 321, 654);
  testhost::Library library;
  const Exports e(library);
  std::atomic<bool> stop{false};
  std::atomic<int> wrongtexts{0};
  std::atomic<long> textcalls{0};
  auto reader = [&] {
    while (!stop.load()) {
      if (strcmp(e.titre(), titletext()) != 0 || strcmp(e.stdtitre(), titletext()) != 0) ++wrongtexts;
      if (strcmp(e.detail(), detailtext()) != 0 || strcmp(e.stddetail(), detailtext()) != 0) ++wrongtexts;
      if (e.nead(3) != e.stdnead(3) || e.nsb(2) != e.nsbdouble(2.0)) ++wrongtexts;
      ++textcalls;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
  int wrongcounts = 0;
  for (int i = 0; i < 2000; ++i) {
    if (e.ea(i % 2) != (i % 2 == 0 ? 321 : 654)) ++wrongcounts;
  }
  stop = true;
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(wrongcounts, 0);
  EXPECT_EQ(wrongtexts.load(), 0);
  EXPECT_GT(textcalls.load(), 0);
}

// Where the host's exit handler finds the stack when the library's failure path calls exit:
// a 16-byte aligned local must be 16-byte aligned, as code compiled for SSE relies on.
void reportalignment() {
  alignas(16) volatile char local[16] = {};
  // Hidden from the compiler, which would otherwise take the alignment for granted.
  uintptr_t address = reinterpret_cast<uintptr_t>(local);
  asm("" : "+r"(address));
  char line[32];
  const int length = snprintf(line, sizeof line, "aligned=%d", address % 16 == 0);
  ssize_t ignored = write(1, line, static_cast<size_t>(length));
  (void)ignored;
}

// Calls a one-argument left-to-right function with the stack `shift` bytes below a 16-byte
// boundary, as a host that keeps only 4-byte alignment does.
int32_t callshifted(IntOf function, int32_t channel, uint32_t shift) {
  int32_t result;
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "sub %[shift], %%esp\n\t"
      "push %[channel]\n\t"
      "call *%[function]\n\t"
      "mov %%esi, %%esp"
      : "=a"(result)
      : [function] "r"(function), [channel] "r"(channel), [shift] "r"(shift)
      : "esi", "ecx", "edx", "memory", "cc");
  return result;
}

TEST(HostRobustness, ExitHandlersRunOnAnAlignedStackWhenACallFails) {
  for (const bool failedstate : {false, true}) {
    for (const uint32_t shift : {0u, 4u, 8u, 12u}) {
      const testhost::ChildResult r = testhost::runchild([&] {
        tixorsim::reset(0x4C, 0, 0, failedstate);
        void *handle = dlopen(testhost::librarypath(), RTLD_NOW | RTLD_LOCAL);
        tixorsim_setabsent(0);
        atexit(reportalignment);
        tixorsim_failaccess(3, TIXORSIM_TRANSFER, EIO);
        callshifted(reinterpret_cast<IntOf>(dlsym(handle, "ea")), 0, shift);
        _exit(91);
      });
      SCOPED_TRACE(std::string(failedstate ? "failed state" : "ready state") + ", stack shifted by " +
                   std::to_string(shift));
      EXPECT_EQ(r.output, "aligned=1");
      EXPECT_TRUE(r.exited && r.status == (failedstate ? EIO : 1)) << r.status;
    }
  }
}

// A directory tree under /tmp whose deepest file has a path of exactly 4095 characters and a
// name of `namelength` characters; removed again at the end of the test.
class LongPath : public testing::Test {
 protected:
  static constexpr size_t pathlength = 4095;
  static constexpr size_t namelength = 240;

  void SetUp() override {
    char base[] = "/tmp/lxtixor-longpath-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr) << strerror(errno);
    root_ = base;
    const std::string name = "liblxtixor-" + std::string(namelength - 14, 'n') + ".so";
    // Directory components of at most 200 characters, "/" included, up to exactly the length.
    std::string directory = root_;
    size_t need = pathlength - directory.size() - 1 - name.size();
    while (need > 0) {
      size_t component = need > 201 ? 200 : need - 1;
      if (need == 202) component = 199;  // never leave a single character for the last one
      directory += "/" + std::string(component, 'd');
      need -= component + 1;
    }
    std::filesystem::create_directories(directory);
    path_ = directory + "/" + name;
    ASSERT_EQ(path_.size(), pathlength);
    name_ = name;
    std::filesystem::copy_file(testhost::librarypath(), path_);
  }

  void TearDown() override {
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  std::string root_, path_, name_;
};

TEST_F(LongPath, ReportsStayWithinTheirBoundAndNameTheFile) {
  struct Scenario {
    const char *what;
    bool startupfails;
  };
  for (const Scenario scenario : {Scenario{"failed start-up", true}, Scenario{"failed call", false}}) {
    const testhost::ChildResult r = testhost::runchild([&] {
      tixorsim::reset(0x4C);
      if (scenario.startupfails) tixorsim_setabsent(1);
      void *handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) _exit(90);
      if (scenario.startupfails) _exit(0);
      tixorsim_failaccess(1, TIXORSIM_OPEN, EACCES);
      reinterpret_cast<IntOf>(dlsym(handle, "ea"))(0);
      _exit(91);
    });
    SCOPED_TRACE(scenario.what);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, scenario.startupfails ? 0 : 1);
    EXPECT_LE(r.errors.size(), 1023u);
    const std::string head = "Exception EInOutError dans le module " + name_ + " dans ";
    ASSERT_EQ(r.errors.compare(0, head.size(), head), 0) << r.errors;
    const std::string tail = scenario.startupfails ? ".\nFichier introuvable.\n" : ".\nErreur E/S 13.\n";
    EXPECT_EQ(r.errors.substr(head.size() + 8), tail);
  }
}

}  // namespace
}  // namespace reliability
