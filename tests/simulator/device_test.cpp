// The simulator as a port device, called directly: real descriptors, the byte at offset n
// is port n, its seeks, multi-byte transfers, injected faults, and the trace it keeps.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host.h"

namespace {

// Status with both converters idle: bits 0-4 high, ACK low, BUSY presented inverted (high).
constexpr int idlestatus = 0x9F;

int openport(int flags = O_RDWR) { return open("/dev/port", flags); }

// Gives -1 unless exactly one byte was read, which keeps a failure apart from the 0xFF of an
// unanswered port. pread leaves the descriptor's position alone.
int readat(int fd, off_t port) {
  unsigned char byte = 0;
  if (pread(fd, &byte, 1, port) != 1) return -1;
  return byte;
}

TEST(PortDevice, GivesRealDescriptorsAndHonoursCloseOnExec) {
  tixorsim::reset(0x4C);
  const int plain = openport();
  const int cloexec = openport(O_RDWR | O_CLOEXEC);
  const int at = openat(AT_FDCWD, "/dev/port", O_RDWR | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  ASSERT_GE(cloexec, 0);
  ASSERT_GE(at, 0);
  EXPECT_EQ(fcntl(plain, F_GETFD), 0);
  EXPECT_EQ(fcntl(cloexec, F_GETFD), FD_CLOEXEC);
  EXPECT_EQ(fcntl(at, F_GETFD), FD_CLOEXEC);
  EXPECT_EQ(tixorsim_openports(), 3);
  EXPECT_EQ(readat(at, 888), 0x4C);
  for (int fd : {plain, cloexec, at}) EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(tixorsim_openports(), 0);
  // The kernel itself must now refuse the number. No descriptor may be opened between the closes
  // and this check, since it could be given the same number again.
  errno = 0;
  EXPECT_EQ(fcntl(plain, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(PortDevice, AnswersOnlyAtTheDataAndStatusRegisters) {
  tixorsim::reset(0x4C);
  const int fd = openport();
  EXPECT_EQ(readat(fd, 888), 0x4C);
  EXPECT_EQ(readat(fd, 889), idlestatus);
  // 887 and 890 border the two ports that answer. A write elsewhere reports one byte moved but has
  // no effect: the data register checked at the end holds neither 0x55 nor the 0x00 sent to the
  // status port.
  for (off_t elsewhere : {0, 887, 890, 0x278, 0x3BC, 65535}) {
    EXPECT_EQ(readat(fd, elsewhere), 0xFF) << "port " << elsewhere;
    const unsigned char byte = 0x55;
    EXPECT_EQ(pwrite(fd, &byte, 1, elsewhere), 1) << "port " << elsewhere;
  }
  const unsigned char tostatus = 0x00;
  EXPECT_EQ(pwrite(fd, &tostatus, 1, 889), 1);
  EXPECT_EQ(readat(fd, 889), idlestatus);
  EXPECT_EQ(tixorsim_dataregister(), 0x4C);
  close(fd);
}

TEST(PortDevice, SeeksFromTheStartOrTheCurrentPositionOnly) {
  tixorsim::reset(0x4C);
  const int fd = openport();
  EXPECT_EQ(lseek(fd, 888, SEEK_SET), 888);
  EXPECT_EQ(lseek(fd, 1, SEEK_CUR), 889);
  errno = 0;
  EXPECT_EQ(lseek(fd, 0, SEEK_END), -1);
  EXPECT_EQ(errno, EINVAL);
  // The position is 889, so this would land on -1, the first offset out of range.
  EXPECT_EQ(lseek(fd, -890, SEEK_CUR), -1);
  EXPECT_EQ(lseek(fd, -1, SEEK_SET), -1);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 889);  // failed seeks left the position alone
  close(fd);
}

TEST(PortDevice, MovesNBytesToOrFromNSuccessivePorts) {
  tixorsim::reset(0x4C);
  const int fd = openport();
  // Starting one port early makes the four bytes cover 887 to 890: unanswered, data, status,
  // unanswered. The position ends at 887 + 4 = 891.
  ASSERT_EQ(lseek(fd, 887, SEEK_SET), 887);
  unsigned char bytes[4] = {};
  ASSERT_EQ(read(fd, bytes, 4), 4);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{0xFF, 0x4C, idlestatus, 0xFF}));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 891);
  ASSERT_EQ(lseek(fd, 887, SEEK_SET), 887);
  // Of the three bytes, 0x11 falls on 887 and 0x33 on the status port, both without effect; 0x22
  // reaches the data register at 888.
  const unsigned char out[3] = {0x11, 0x22, 0x33};
  ASSERT_EQ(write(fd, out, 3), 3);
  EXPECT_EQ(tixorsim_dataregister(), 0x22);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 890);
  close(fd);
  const std::vector<tixorsim::Transfer> firstbytes = {{false, 887, 0xFF}, {true, 887, 0x11}};
  std::vector<tixorsim::Transfer> seen = tixorsim::transfers();
  EXPECT_EQ(seen, firstbytes);  // the trace keeps the first byte of each transfer
}

// What each call of one access returns when the fault is set on one of its steps; as the
// library does, the access stops at the first failure, except for the close.
struct Fault {
  const char *name;
  int step;
  bool opens;
  off_t seek;        // -1: fails with errno 42
  ssize_t transfer;  // -1: fails with errno 42; not made when the seek fails
  int close;         // -1: fails with errno 42
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Fault.
// Failure messages then show the name instead of the raw bytes of the struct.
void PrintTo(const Fault &f, std::ostream *out) { *out << f.name; }

// In the Open row the last three values go unused, as the test stops at the failed open. ShortRead
// expects 0 bytes and an untouched errno, although it is armed with 42 like the others.
const Fault faults[] = {
    {"Open", TIXORSIM_OPEN, false, 0, 0, 0},       {"Seek", TIXORSIM_LSEEK, true, -1, 0, 0},
    {"Transfer", TIXORSIM_TRANSFER, true, 888, -1, 0}, {"ShortRead", TIXORSIM_SHORT_READ, true, 888, 0, 0},
    {"Close", TIXORSIM_CLOSE, true, 888, 1, -1},
};

// The parameterised tests run under the name Steps/FaultInjection, so the plain tests below can
// use the suite name FaultInjection.
class FaultInjection : public testing::TestWithParam<Fault> {};

TEST_P(FaultInjection, FailsTheChosenStepOfTheChosenAccessOnly) {
  const Fault &f = GetParam();
  tixorsim::reset(0x4C);
  const int before = openport();  // an access begun earlier is not the one that fails
  ASSERT_GE(before, 0);
  // The count starts from here and goes by opens: 1 is the next access opened, not the next call
  // on a descriptor already open.
  tixorsim_failaccess(1, f.step, 42);
  errno = 0;
  const int fd = openport();
  ASSERT_EQ(fd != -1, f.opens);
  EXPECT_EQ(errno, f.opens ? 0 : 42);
  if (f.opens) {
    errno = 0;
    EXPECT_EQ(lseek(fd, 888, SEEK_SET), f.seek);
    EXPECT_EQ(errno, f.seek == -1 ? 42 : 0);
    if (f.seek != -1) {
      unsigned char byte = 0;
      errno = 0;
      EXPECT_EQ(read(fd, &byte, 1), f.transfer);
      EXPECT_EQ(errno, f.transfer == -1 ? 42 : 0);
    }
    errno = 0;
    EXPECT_EQ(close(fd), f.close);
    EXPECT_EQ(errno, f.close == -1 ? 42 : 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is released even when close fails";
  }
  // The earlier access still works after the fault has struck, and so does a new one: the fault is
  // spent after one access. The final count of 0 shows that a failed close also gives its port
  // back.
  EXPECT_EQ(readat(before, 888), 0x4C);
  EXPECT_EQ(close(before), 0);
  const int after = openport();
  EXPECT_EQ(readat(after, 888), 0x4C);
  EXPECT_EQ(close(after), 0);
  EXPECT_EQ(tixorsim_openports(), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, FaultInjection, testing::ValuesIn(faults),
                         [](const testing::TestParamInfo<Fault> &info) { return info.param.name; });

// A short write moves nothing: the write answers 0 and the latch keeps its value. A short
// read leaves a write alone, and a short write a read.
TEST(FaultInjection, AShortWriteAnswersZeroAndLeavesTheLatchAlone) {
  tixorsim::reset(0x4C);
  const unsigned char byte = 0x33;
  tixorsim_failaccess(1, TIXORSIM_SHORT_WRITE, 0);
  int fd = openport();
  errno = 0;
  EXPECT_EQ(pwrite(fd, &byte, 1, 888), 0);
  EXPECT_EQ(errno, 0);
  close(fd);
  EXPECT_EQ(tixorsim_dataregister(), 0x4C);

  // Now the fault does not fit the transfer: an access that only writes is armed with a short
  // read, then one that only reads with a short write. Both must go through whole.
  tixorsim_failaccess(1, TIXORSIM_SHORT_READ, 0);
  fd = openport();
  EXPECT_EQ(pwrite(fd, &byte, 1, 888), 1);
  close(fd);
  EXPECT_EQ(tixorsim_dataregister(), 0x33);
  tixorsim_failaccess(1, TIXORSIM_SHORT_WRITE, 0);
  fd = openport();
  EXPECT_EQ(readat(fd, 888), 0x33);
  close(fd);
  EXPECT_EQ(tixorsim_openports(), 0);
}

TEST(FaultInjection, HitsTheNthAccessFromNowAndAFailedWriteLeavesTheLatchAlone) {
  tixorsim::reset(0x4C);
  // The first access writes 0x00 normally and the second is refused 0x33, so a register at 0x00
  // proves both: 0x4C would mean the first write was lost, 0x33 that the failed one took effect.
  tixorsim_failaccess(2, TIXORSIM_TRANSFER, EIO);
  const unsigned char low = 0x00, high = 0x33;
  const int first = openport();
  EXPECT_EQ(pwrite(first, &low, 1, 888), 1);
  close(first);
  const int second = openport();
  errno = 0;
  EXPECT_EQ(pwrite(second, &high, 1, 888), -1);
  EXPECT_EQ(errno, EIO);
  close(second);
  EXPECT_EQ(tixorsim_dataregister(), 0x00);  // as the first write left it

  tixorsim_failaccess(1, TIXORSIM_OPEN, EIO);
  tixorsim::reset(0x4C);  // a reset clears the fault
  const int afterreset = openport();
  EXPECT_GE(afterreset, 0);
  close(afterreset);
}

// Puts an event on one line so that a mismatch is readable. The argument is the flags for open,
// the offset for lseek and the byte count for a transfer; port and value are -1 for calls that
// move no byte. A call number outside 1 to 5 shows as "?".
std::string describe(const tixorsim_event &e) {
  const char *calls[] = {"?", "open", "lseek", "read", "write", "close"};
  std::string text = std::string(calls[e.call >= 1 && e.call <= 5 ? e.call : 0]) + "#" + std::to_string(e.access);
  text += " fd=" + std::to_string(e.fd) + " arg=" + std::to_string(e.argument) + " whence=" + std::to_string(e.whence);
  text += " port=" + std::to_string(e.port) + " value=" + std::to_string(e.value);
  return text + " result=" + std::to_string(e.result) + " error=" + std::to_string(e.error);
}

TEST(Trace, RecordsEveryCallOfTheLibrarysAccesses) {
  tixorsim::reset(0x4C);
  // Loading the library makes the two accesses by itself: one reads the data register, the other
  // writes it, at four calls each.
  testhost::Library library;
  const std::vector<tixorsim_event> events = tixorsim::events();
  ASSERT_EQ(events.size(), 8u);
  // The system picks the descriptor numbers, so the expected lines borrow them from the trace. The
  // check below is needed because a recorded -1 would otherwise match itself.
  const std::string fd1 = std::to_string(events[0].fd), fd2 = std::to_string(events[4].fd);
  ASSERT_GE(events[0].fd, 0);
  const std::string flags = std::to_string(O_RDWR | O_CLOEXEC);
  // The value read, 76, is the 0x4C set by the reset; the value written, 188, is 0xBC.
  const std::vector<std::string> expected = {
      "open#1 fd=" + fd1 + " arg=" + flags + " whence=0 port=-1 value=-1 result=" + fd1 + " error=0",
      "lseek#1 fd=" + fd1 + " arg=888 whence=0 port=-1 value=-1 result=888 error=0",
      "read#1 fd=" + fd1 + " arg=1 whence=0 port=888 value=76 result=1 error=0",
      "close#1 fd=" + fd1 + " arg=0 whence=0 port=-1 value=-1 result=0 error=0",
      "open#2 fd=" + fd2 + " arg=" + flags + " whence=0 port=-1 value=-1 result=" + fd2 + " error=0",
      "lseek#2 fd=" + fd2 + " arg=888 whence=0 port=-1 value=-1 result=888 error=0",
      "write#2 fd=" + fd2 + " arg=1 whence=0 port=888 value=188 result=1 error=0",
      "close#2 fd=" + fd2 + " arg=0 whence=0 port=-1 value=-1 result=0 error=0",
  };
  std::vector<std::string> seen;
  for (const tixorsim_event &e : events) seen.push_back(describe(e));
  EXPECT_EQ(seen, expected);
}

TEST(Trace, RecordsFailedCallsWithTheirError) {
  tixorsim::reset(0x4C, 0, 0, true);
  EXPECT_EQ(openport(O_RDWR | O_CLOEXEC), -1);
  tixorsim_setabsent(false);
  // The failed open already counted as access 1, and the fault counts from now, so it strikes
  // access 2. Error 2 below is ENOENT, from the absent device, and 22 is the EINVAL given here.
  tixorsim_failaccess(1, TIXORSIM_LSEEK, EINVAL);
  const int fd = openport();
  lseek(fd, 888, SEEK_SET);
  close(fd);
  const std::vector<tixorsim_event> events = tixorsim::events();
  ASSERT_EQ(events.size(), 4u);
  const std::string f = std::to_string(fd), flags = std::to_string(O_RDWR | O_CLOEXEC);
  EXPECT_EQ(describe(events[0]), "open#1 fd=-1 arg=" + flags + " whence=0 port=-1 value=-1 result=-1 error=2");
  EXPECT_EQ(describe(events[2]), "lseek#2 fd=" + f + " arg=888 whence=0 port=-1 value=-1 result=-1 error=22");
  EXPECT_EQ(describe(events[3]), "close#2 fd=" + f + " arg=0 whence=0 port=-1 value=-1 result=0 error=0");
  EXPECT_EQ(tixorsim_accesses(), 2u);
}

}  // namespace
