// Every port access of every sequence, failing at every step, in both states of the frame.
//
// One table, generated: operations x accesses x steps x error numbers x states. Each case runs
// in a child: it loads the library on the simulator (in the failed state after a start-up
// that failed because the device was absent, then with the device working again), arms one
// fault, runs the operation, and lets the library end the process. An exit handler of the
// child, which runs inside the library's exit before its finalisation entry, writes what the
// process looked like at that moment (see Probe). The parent checks the exact report bytes,
// the exit status and the probe against what the accesses before the fault must have left.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "exporttypes.h"
#include "host.h"
#include "sequences.h"

namespace {

using reliability::Access;
using reliability::Before;
using reliability::Operation;
using reliability::accessesof;

using testhost::IntOf;
using testhost::IntOfTwo;

constexpr int found = 0x4C;  // the data register at power-on: D2, D3 on, D6 on

const char *operationname(Operation op) {
  switch (op) {
    case Operation::startup: return "start-up";
    case Operation::converterread: return "ea(0)";
    case Operation::relaywrite: return "sb(1,1)";
    case Operation::restore: return "ea(2)";
    case Operation::reinit: return "ea(3)";
  }
  return "?";
}

const char *stepname(int step) {
  switch (step) {
    case TIXORSIM_OPEN: return "open";
    case TIXORSIM_LSEEK: return "lseek";
    case TIXORSIM_TRANSFER: return "transfer";
    case TIXORSIM_CLOSE: return "close";
    case TIXORSIM_SHORT_READ: return "short read";
    case TIXORSIM_SHORT_WRITE: return "short write";
  }
  return "?";
}

std::string messageof(int code) {
  switch (code) {
    case 2: return "Fichier introuvable";
    case 5: return "Acc\xC3\xA8s au fichier refus\xC3\xA9";
    case 100: return "Lecture au-del\xC3\xA0 de la fin de fichier";
    case 101: return "Disque plein";
    default: return "Erreur E/S " + std::to_string(code);
  }
}

struct Case {
  Operation op;
  bool failedstate;  // the start-up failed first (device absent), then the device came back
  unsigned access;   // which access of the operation fails, from 1
  int step;
  int error;         // errno given to the simulator; a short read always carries 100, a short write 101
  int code() const {
    if (step == TIXORSIM_SHORT_READ) return 100;
    if (step == TIXORSIM_SHORT_WRITE) return 101;
    return error;
  }
};

std::string describe(const Case &c) {
  char text[160];
  snprintf(text, sizeof text, "%s in the %s state, access %u fails at %s with %d", operationname(c.op),
           c.failedstate ? "failed" : "ready", c.access, stepname(c.step), c.code());
  return text;
}

// The interface before the operation: in the ready state as the start-up left it, in the
// failed state as found at power-on (the start-up failed on its first access) with saved_value
// still 0.
Before beforeoperation(Operation op, bool failedstate) {
  if (op == Operation::startup || failedstate) return {found, 0};
  return {(found & 0x0F) | 0xB0, found};
}

std::vector<Case> failurematrix() {
  const int errors[] = {ENOENT, EIO, EACCES, EMFILE, 300};
  const int steps[] = {TIXORSIM_OPEN, TIXORSIM_LSEEK, TIXORSIM_TRANSFER, TIXORSIM_CLOSE, TIXORSIM_SHORT_READ,
                       TIXORSIM_SHORT_WRITE};
  std::vector<Case> cases;
  auto add = [&](Operation op, bool failedstate, Before before) {
    const std::vector<Access> accesses = accessesof(op, before);
    for (unsigned a = 1; a <= accesses.size(); ++a) {
      for (int step : steps) {
        if (step == TIXORSIM_SHORT_READ || step == TIXORSIM_SHORT_WRITE) {
          if (accesses[a - 1].write == (step == TIXORSIM_SHORT_WRITE)) cases.push_back({op, failedstate, a, step, 0});
          continue;
        }
        for (int error : errors) cases.push_back({op, failedstate, a, step, error});
      }
    }
  };
  add(Operation::startup, false, beforeoperation(Operation::startup, false));
  for (bool failedstate : {false, true}) {
    for (Operation op : {Operation::converterread, Operation::relaywrite, Operation::restore, Operation::reinit}) {
      add(op, failedstate, beforeoperation(op, failedstate));
    }
  }
  return cases;
}

// What the child saw in its exit handler. Reading it in the handler, rather than after the
// call, is the only way to look at a process that the failing call ends:
// - ports and data: no descriptor of the device is open and the data register is what the
//   last successful write left, at the moment the library has reported and is exiting;
// - accesses: the sequence stopped at the failing access (nothing ran after it);
// - confirmed (the relay state rsb answers): rsb(1) shows whether the failed sb(1,1) recorded its state (it must not);
// - saved: ea(2) writes saved_value back, so the data register after it is saved_value, which
//   a failed read of init_interface must keep and a failed write must already have replaced;
// - commanded (the relay images sb sets): sb(0,0) drives all four lines from them, so D1 after it is the image of
//   relay 1, which a failed sb(1,1) must already have set to 1.
// The library is still loaded and the device works again, so these calls succeed.
struct Probe {
  int ports = -1, data = -1, confirmed = -1, saved = -1, commanded = -1;
  unsigned accesses = 0;
  uintptr_t codestart = 0, codeend = 0;
};

void *handle;

int findcode(dl_phdr_info *info, size_t, void *out) {
  const char *name = info->dlpi_name;
  const size_t length = strlen(name);
  if (length < 14 || strcmp(name + length - 14, "/liblxtixor.so") != 0) return 0;
  auto *probe = static_cast<Probe *>(out);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    probe->codestart = info->dlpi_addr + segment.p_vaddr;
    probe->codeend = probe->codestart + segment.p_memsz;
  }
  return 1;
}

void probeatexit() {
  Probe p;
  p.ports = tixorsim_openports();
  p.data = tixorsim_dataregister();
  p.accesses = tixorsim_accesses();
  dl_iterate_phdr(findcode, &p);
  auto ea = reinterpret_cast<IntOf>(dlsym(handle, "ea"));
  auto rsb = reinterpret_cast<IntOf>(dlsym(handle, "rsb"));
  auto sb = reinterpret_cast<IntOfTwo>(dlsym(handle, "sb"));
  p.confirmed = rsb(1);
  ea(2);
  p.saved = tixorsim_dataregister();
  sb(0, 0);
  p.commanded = (tixorsim_dataregister() >> 1) & 1;
  char line[160];
  const int length = snprintf(line, sizeof line, "%d %d %u %d %d %d %lx %lx", p.ports, p.data, p.accesses,
                              p.confirmed, p.saved, p.commanded, static_cast<unsigned long>(p.codestart),
                              static_cast<unsigned long>(p.codeend));
  ssize_t ignored = write(1, line, static_cast<size_t>(length));
  (void)ignored;
}

bool parseprobe(const std::string &text, Probe &p) {
  unsigned long start = 0, end = 0;
  if (sscanf(text.c_str(), "%d %d %u %d %d %d %lx %lx", &p.ports, &p.data, &p.accesses, &p.confirmed, &p.saved,
             &p.commanded, &start, &end) != 8) {
    return false;
  }
  p.codestart = start;
  p.codeend = end;
  return true;
}

void runcase(const Case &c) {
  tixorsim::reset(found);
  if (c.failedstate) tixorsim_setabsent(1);
  if (c.op == Operation::startup) tixorsim_failaccess(c.access, c.step, c.error);
  handle = dlopen(testhost::librarypath(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) _exit(90);
  tixorsim_setabsent(0);
  atexit(probeatexit);
  if (c.op == Operation::startup) exit(0);
  tixorsim_failaccess(c.access, c.step, c.error);
  auto ea = reinterpret_cast<IntOf>(dlsym(handle, "ea"));
  auto sb = reinterpret_cast<IntOfTwo>(dlsym(handle, "sb"));
  switch (c.op) {
    case Operation::converterread: ea(0); break;
    case Operation::relaywrite: sb(1, 1); break;
    case Operation::restore: ea(2); break;
    case Operation::reinit: ea(3); break;
    case Operation::startup: break;
  }
  _exit(91);  // the call came back although an access failed
}

// "Exception EInOutError dans le module liblxtixor.so dans XXXXXXXX.\n<message>.\n", with the
// address taken from the report at hand (it is checked separately); `at` is where it starts.
std::string exceptionreport(const std::string &actual, size_t at, const std::string &message, uintptr_t &address) {
  const std::string head = "Exception EInOutError dans le module liblxtixor.so dans ";
  const std::string hex = actual.size() >= at + head.size() + 8 ? actual.substr(at + head.size(), 8) : "????????";
  address = strtoul(hex.c_str(), nullptr, 16);
  return head + hex + ".\n" + message + ".\n";
}

std::string runtimeline(const std::string &actual, size_t at, int code, uintptr_t &address) {
  const std::string hex = actual.size() >= at + 29 ? actual.substr(at + 21, 8) : "????????";
  address = strtoul(hex.c_str(), nullptr, 16);
  char line[40];
  snprintf(line, sizeof line, "Runtime error %3d at %s\n", code % 256, hex.c_str());
  return line;
}

// Checks one case; returns what is wrong with it, or an empty text.
std::string check(const Case &c, const testhost::ChildResult &r) {
  std::string wrong;
  auto expect = [&](bool ok, const std::string &what) {
    if (!ok) wrong += "\n  " + what;
  };
  // The interface before the operation, and the accesses of the operation.
  const Before before = beforeoperation(c.op, c.failedstate);
  const unsigned accessesbefore = c.op == Operation::startup ? 0 : c.failedstate ? 1 : 2;
  const std::vector<Access> accesses = accessesof(c.op, before);
  const Access &failing = accesses[c.access - 1];

  // The report and the exit status.
  std::vector<uintptr_t> addresses(2);
  std::string expected;
  int status;
  if (c.op == Operation::startup) {
    expected = exceptionreport(r.errors, 0, messageof(c.code()), addresses[0]);
    addresses.resize(1);
    status = 0;  // the start-up failure is reported and the host goes on
  } else if (!c.failedstate) {
    expected = exceptionreport(r.errors, 0, messageof(c.code()), addresses[0]);
    addresses.resize(1);
    status = 1;
  } else {
    expected = exceptionreport(r.errors, 0, messageof(ENOENT), addresses[0]);
    expected += runtimeline(r.errors, expected.size(), c.code(), addresses[1]);
    status = c.code() % 256 != 0 ? c.code() % 256 : 255;  // never the status of a success
  }
  expect(r.errors == expected, "report\n    was:      " + testing::PrintToString(r.errors) +
                                   "\n    expected: " + testing::PrintToString(expected));
  expect(r.exited && r.status == status, "exit status " + std::to_string(r.status) + (r.exited ? "" : " (signal)") +
                                             ", expected " + std::to_string(status));

  Probe p;
  if (!parseprobe(r.output, p)) {
    expect(false, "no probe from the exit handler: " + testing::PrintToString(r.output));
    return wrong;
  }
  for (uintptr_t address : addresses) {
    expect(address >= p.codestart && address < p.codeend, "detection address outside the library's code");
  }
  expect(p.ports == 0, "port descriptors open at exit: " + std::to_string(p.ports));
  expect(p.accesses == accessesbefore + c.access, "accesses made: " + std::to_string(p.accesses) + ", expected " +
                                                      std::to_string(accessesbefore + c.access));

  // The data register: the last write that reached the device. A write whose close failed
  // has reached it.
  int data = before.data;
  for (unsigned a = 1; a < c.access; ++a) {
    if (accesses[a - 1].write) data = accesses[a - 1].value;
  }
  if (failing.write && c.step == TIXORSIM_CLOSE) data = failing.value;
  expect(p.data == data, "data register " + std::to_string(p.data) + ", expected " + std::to_string(data));

  // saved_value: replaced by the read of init_interface, so kept when that read fails.
  int saved = before.saved;
  if ((c.op == Operation::reinit || c.op == Operation::startup) && c.access == 2) saved = before.data;
  expect(p.saved == saved, "saved_value " + std::to_string(p.saved) + ", expected " + std::to_string(saved));
  expect(p.confirmed == 0, "relay 1 confirmed although the write failed");
  const int commanded = c.op == Operation::relaywrite ? 1 : 0;
  expect(p.commanded == commanded, "relay 1 commanded as " + std::to_string(p.commanded));
  return wrong;
}

TEST(FailureMatrix, EveryAccessFailingAtEveryStepReportsAndLeavesTheInterfaceAsItMust) {
  const std::vector<Case> cases = failurematrix();
  int failures = 0;
  for (const Case &c : cases) {
    const testhost::ChildResult r = testhost::runchild([&] { runcase(c); });
    const std::string wrong = check(c, r);
    if (wrong.empty()) continue;
    if (++failures <= 20) ADD_FAILURE() << describe(c) << ":" << wrong;
  }
  printf("failure matrix: %zu cases, %d wrong\n", cases.size(), failures);
  EXPECT_EQ(failures, 0);
}

}  // namespace
