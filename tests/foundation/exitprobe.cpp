/*
 * Diverts fd 2 of this process into a socket, then condenses what was written there and the
 * simulator's state into one line on standard output. install() has to run before the writes of
 * interest; they then queue unread until summarise() drains them, called directly or by the exit
 * handler. The drained packets stay in written, so a second summary counts the earlier writes
 * again. The address found in them leads, through the loader's object list, to the printed name.
 */
#include "exitprobe.h"

#include <link.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reports.h"
#include "tixorsim.h"

namespace exitprobe {

namespace {

int realstderr = -1;
int packets = -1;  // the reading end of the socket on fd 2
std::vector<std::string> written;

struct Search {
  uintptr_t address;
  std::string object;
};

int findobject(dl_phdr_info *info, size_t, void *data) {
  auto *search = static_cast<Search *>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
    // Subtracting start first avoids an overflow at the top of the address space. The end is
    // exclusive: a segment at 0x1000 of size 0x200 holds 0x11FF but not 0x1200.
    if (search->address < start || search->address - start >= segment.p_memsz) continue;
    const std::string name = info->dlpi_name;
    // Without a slash rfind() gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    search->object = name.substr(name.rfind('/') + 1);
    return 1;
  }
  return 0;
}

// The object whose code holds `address`, by the loader's own list of objects.
std::string codeobject(uintptr_t address) {
  Search search{address, "none"};
  if (address != 0) dl_iterate_phdr(findobject, &search);
  return search.object;
}

const char *callname(int call) {
  switch (call) {
    case TIXORSIM_CALL_OPEN: return "open";
    case TIXORSIM_CALL_LSEEK: return "lseek";
    case TIXORSIM_CALL_READ: return "read";
    case TIXORSIM_CALL_WRITE: return "write";
    case TIXORSIM_CALL_CLOSE: return "close";
    default: return "?";
  }
}

void collect() {
  char buffer[65536];
  for (;;) {
    ssize_t n = recv(packets, buffer, sizeof buffer, MSG_DONTWAIT);
    // With MSG_DONTWAIT an empty queue answers -1 instead of blocking, which ends the loop.
    if (n <= 0) break;
    written.emplace_back(buffer, static_cast<size_t>(n));
    ssize_t ignored = write(realstderr, buffer, static_cast<size_t>(n));
    (void)ignored;
  }
}

void atend() { summarise(); }

}  // namespace

void install() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) abort();
  realstderr = dup(2);
  dup2(pair[0], 2);
  close(pair[0]);
  packets = pair[1];
  atexit(atend);
}

void summarise() {
  collect();
  std::string lengths;
  for (const std::string &w : written) lengths += (lengths.empty() ? "" : ",") + std::to_string(w.size());
  uintptr_t address = 0;  // of the last report (a run-time error line ends with a write of "\n")
  for (const std::string &w : written) {
    if (testhost::reportedaddress(w) != 0) address = testhost::reportedaddress(w);
  }
  std::string calls;
  const std::vector<tixorsim_event> events = tixorsim::events();
  for (const tixorsim_event &e : events) {
    if (e.access != events.back().access) continue;  // the loop runs only when there are events
    calls += (calls.empty() ? "" : ",") + std::string(callname(e.call));
  }
  printf("ports=%d writes=%s inside=%s data=0x%02X calls=%s\n", tixorsim_openports(), lengths.c_str(),
         codeobject(address).c_str(), tixorsim_dataregister(), calls.c_str());
  fflush(stdout);
}

}  // namespace exitprobe
