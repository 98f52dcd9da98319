// The library on the real system calls, without the simulator: in a private mount namespace a
// plain file stands in for /dev/port, a C host (porthost.c) loads the library under strace,
// and the trace and the file afterwards show exactly what the library did to the device.
//
// Needs root, as CI runs: the namespace (portfile::makeprivateport, shared with the benchmark)
// is made with unshare(CLONE_NEWNS), a private tmpfs over /dev (so that nothing is created on
// the real /dev) and a bind mount of the file onto /dev/port there. As another user the tests
// are skipped.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "host.h"
#include "portfile.h"
#include "sequences.h"

namespace reliability {
namespace {

constexpr int namespacefailed = 120;
constexpr int found = 0x4C;   // the byte at 888 in the file
constexpr int status = 0xC0;  // the byte at 889: bit 6 set (channel 0 reads 1), bit 7 set (channel 1 reads 0)

const char *const strace = "/usr/bin/strace";
const char *const setpriv = "/usr/bin/setpriv";

// In a child: a mount namespace of its own where /dev is a private tmpfs holding only `port`
// bound on /dev/port; then the command runs there.
testhost::ChildResult runwithport(const std::string &port, const std::vector<std::string> &command) {
  return testhost::runchild([&] {
    const std::string failure = portfile::makeprivateport(port);
    if (!failure.empty()) {
      dprintf(2, "private mount namespace: %s\n", failure.c_str());
      _exit(namespacefailed);
    }
    std::vector<char *> argv;
    for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    dprintf(2, "cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(namespacefailed + 1);
  });
}

std::string hexbytes(const std::string &text) {
  std::string out;
  char byte[5];
  for (unsigned char c : text) {
    snprintf(byte, sizeof byte, "\\x%02x", c);
    out += byte;
  }
  return out;
}

// The accesses of the device in a trace written with -xx: each must be the four calls
// open, positioning, one-byte transfer and close, on the descriptor the open gave, in a row.
struct TracedAccesses {
  std::vector<Access> accesses;
  size_t beforemarker = 0;   // accesses before the host wrote "loaded"
  std::string wrong;        // the first few accesses that are not as they must be
  unsigned wrongcount = 0;
};

TracedAccesses parsetrace(const std::string &path) {
  TracedAccesses out;
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    const size_t space = line.find(' ');  // -f puts the process number first
    if (space != std::string::npos && line.find_first_not_of("0123456789") == space) line = line.substr(space);
    // strace pads the results into a column: one blank between words is enough here.
    std::string tidy;
    for (char c : line) {
      if (c != ' ' || (!tidy.empty() && tidy.back() != ' ')) tidy += c;
    }
    lines.push_back(tidy);
  }
  // -xx writes every text in hexadecimal.
  const std::string devicepath = hexbytes("/dev/port");
  const std::string marker = "write(1, \"" + hexbytes("loaded\n") + "\", 7) = 7";
  bool markerseen = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(marker, 0) == 0) markerseen = true;
    if (lines[i].find(devicepath) == std::string::npos) continue;
    int fd = -1;
    char rest[64] = "";
    if (sscanf(lines[i].c_str(), ("openat(AT_FDCWD, \"" + devicepath + "\", O_RDWR|O_CLOEXEC) = %d%63[^\n]").c_str(),
               &fd, rest) < 1 ||
        rest[0] != '\0' || i + 3 >= lines.size()) {
      if (++out.wrongcount <= 5) out.wrong += "\n  not the open of an access: " + lines[i];
      continue;
    }
    const std::string f = std::to_string(fd);
    unsigned position = 0, same = 0;
    const bool llseek = sscanf(lines[i + 1].c_str(), ("_llseek(" + f + ", %u, [%u], SEEK_SET) = 0").c_str(),
                               &position, &same) == 2 && position == same;
    const bool lseek = sscanf(lines[i + 1].c_str(), ("lseek(" + f + ", %u, SEEK_SET) = %u").c_str(), &position,
                              &same) == 2 && position == same;
    unsigned value = 0;
    char call[8] = "";
    const bool transfer = sscanf(lines[i + 2].c_str(), "%5[a-z](%*d, \"\\x%2x\", 1) = 1", call, &value) == 2 &&
                          (strcmp(call, "read") == 0 || strcmp(call, "write") == 0) &&
                          lines[i + 2].rfind(std::string(call) + "(" + f + ", ", 0) == 0;
    const bool closed = lines[i + 3] == "close(" + f + ") = 0";
    if (!(llseek || lseek) || !transfer || !closed) {
      if (++out.wrongcount <= 5) out.wrong += "\n  not open, positioning, one-byte transfer, close:\n    " + lines[i] + "\n    " + lines[i + 1] +
                   "\n    " + lines[i + 2] + "\n    " + lines[i + 3];
      continue;
    }
    const Access access{strcmp(call, "write") == 0, static_cast<int>(position), static_cast<int>(value)};
    out.accesses.push_back(access);
    if (!markerseen) ++out.beforemarker;
    i += 3;
  }
  if (!markerseen) out.wrong += "\n  the host's \"loaded\" line is not in the trace";
  return out;
}

std::string describe(const std::vector<Access> &accesses) {
  std::ostringstream out;
  for (const Access &a : accesses) out << (a.write ? " W" : " R") << a.port << "=" << std::hex << a.value << std::dec;
  return out.str();
}

class RealSystemCalls : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a private mount namespace with a file on /dev/port";
    char base[] = "/tmp/lxtixor-port-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr) << strerror(errno);
    directory_ = base;
    port_ = directory_ + "/port";
    trace_ = directory_ + "/trace";
    // A sparse file: zeros everywhere but the data and status registers.
    std::ofstream file(port_, std::ios::binary);
    file.seekp(888);
    file.put(static_cast<char>(found)).put(static_cast<char>(status));
    file.seekp(4095);
    file.put(0);
  }

  void TearDown() override {
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }

  std::string filebytes() const {
    std::ifstream file(port_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  static bool namespacemade(const testhost::ChildResult &r) {
    const bool failed = r.exited && r.status >= namespacefailed;
    EXPECT_FALSE(failed) << "the test could not set itself up: " << r.errors;
    return !failed;
  }

  std::string directory_, port_, trace_;
};

TEST_F(RealSystemCalls, EveryAccessIsOneOpenPositionTransferAndCloseOfTheDevice) {
  ASSERT_EQ(access(strace, X_OK), 0) << strace << " is missing (scripts/setup.sh installs strace)";
  // In a sanitizer build the host carries a leak checker, which cannot run under a tracer.
  const testhost::ChildResult r =
      runwithport(port_, {strace, "-f", "-xx", "-o", trace_, "-e", "trace=%file,lseek,_llseek,read,write,close",
                          "-E", "ASAN_OPTIONS=detect_leaks=0", PORTHOST_PATH, testhost::librarypath(), "ea0", "ea1",
                          "sb11"});
  if (!namespacemade(r)) return;
  // On a plain file the status register reads back the byte stored at 889 on every sample:
  // bit 6 is 1, so channel 0 takes ten ones (1023); bit 7 is 1, so channel 1 takes ten zeros.
  EXPECT_EQ(r.output, "loaded\nea(0)=1023\nea(1)=0\nsb(1,1)=101\n");
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(r.exited && r.status == 0) << r.status;

  const TracedAccesses traced = parsetrace(trace_);
  EXPECT_EQ(traced.wrong, "");
  EXPECT_EQ(traced.beforemarker, 2u) << "the load must make exactly the two accesses of the start-up";
  std::vector<Access> expected;
  Before before{found, 0};
  for (Operation op : {Operation::startup, Operation::converterread, Operation::converterread,
                       Operation::relaywrite}) {
    for (Access a : accessesof(op, before)) {
      if (!a.write) a.value = a.port == 888 ? before.data : status;
      if (a.write) before.data = a.value;
      expected.push_back(a);
    }
  }
  EXPECT_EQ(describe(traced.accesses), describe(expected));

  // The file: the data register as sb(1, 1) left it after a converter read (D7-D4 = 0111, relay
  // 1 on), the status byte untouched, nothing written anywhere else, the size unchanged.
  std::string bytes(4096, '\0');
  bytes[888] = 0x72;
  bytes[889] = static_cast<char>(status);
  EXPECT_EQ(filebytes() == bytes, true) << "byte 888 is " << static_cast<int>(static_cast<uint8_t>(filebytes()[888]));
}

TEST_F(RealSystemCalls, ADeviceThatRefusesTheOpenIsReportedWithErrorThirteen) {
  ASSERT_EQ(chmod(port_.c_str(), 0), 0);
  // Root without the two capabilities that override file permissions.
  const testhost::ChildResult r = runwithport(
      port_, {setpriv, "--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search",
              "--", PORTHOST_PATH, testhost::librarypath(), "ea0"});
  if (!namespacemade(r)) return;
  const std::string head = "Exception EInOutError dans le module liblxtixor.so dans ";
  ASSERT_GE(r.errors.size(), head.size() + 8) << r.errors;
  const std::string address = r.errors.substr(head.size(), 8);
  const std::string report = head + address + ".\nErreur E/S 13.\n";
  const std::string second = r.errors.size() >= report.size() + 30 ? r.errors.substr(report.size() + 21, 8) : "";
  // The start-up fails and the host goes on; its first measurement then ends it.
  EXPECT_EQ(r.errors, report + "Runtime error  13 at " + second + "\n");
  EXPECT_EQ(r.output, "loaded\n");
  EXPECT_TRUE(r.exited && r.status == 13) << r.status;
  EXPECT_EQ(static_cast<uint8_t>(filebytes()[888]), found);
}

}  // namespace
}  // namespace reliability
