/*
 * Forks a child that stops itself before running the body, then resumes it from one system call
 * stop to the next and counts the entries between marks. The child answers in two ways: its exit
 * status gives the outcome, and a pipe carries the reason when it ends early. trace() joins the
 * two once the child is gone.
 */
#include "syscalltrace.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace syscalltrace {

namespace {

// The mark is getppid: harmless, allowed under any sandbox, and made by nothing that is
// measured here (neither the library nor the C library calls it on their own).
constexpr long marksyscall = SYS_getppid;

// The child's end of the pipe on which it tells why it stopped early.
int reportfd = -1;

// Kept apart from 0, which means that the body ran to its end; ended() maps them back to outcomes.
constexpr int unavailablestatus = 77;
constexpr int failedstatus = 78;

// Runs in the child only, where trace() has set reportfd. _exit skips the exit handlers and stdio
// buffers inherited from the parent, which would otherwise run or be flushed twice.
[[noreturn]] void endchild(int status, const std::string &message) {
  ssize_t ignored = write(reportfd, message.data(), message.size());
  (void)ignored;
  _exit(status);
}

std::string errortext(const char *what) { return std::string(what) + ": " + strerror(errno); }

Result failure(Result::Outcome outcome, std::string message) { return Result{outcome, std::move(message), {}}; }

// Reads up to end of file, which comes only when no process holds the write end any more.
std::string readall(int fd) {
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  return text;
}

// The outcome told by the child's termination status.
Result ended(int status, std::vector<unsigned long> segments) {
  if (WIFSIGNALED(status)) {
    return failure(Result::Outcome::failed, std::string("the traced child was killed by ") + strsignal(WTERMSIG(status)));
  }
  switch (WEXITSTATUS(status)) {
    case 0: return Result{Result::Outcome::completed, {}, std::move(segments)};
    case unavailablestatus: return failure(Result::Outcome::unavailable, "unavailable");
    default: return failure(Result::Outcome::failed, "the traced child ended with status " + std::to_string(WEXITSTATUS(status)));
  }
}

// Follows the stopped child from one system call stop to the next until it ends, counting.
Result follow(pid_t child) {
  int status;
  // The first stop expected is the child's own SIGSTOP. A child that has already ended was refused
  // tracing, and its status tells so.
  if (waitpid(child, &status, 0) != child) return failure(Result::Outcome::failed, errortext("waitpid"));
  if (!WIFSTOPPED(status)) return ended(status, {});
  // TRACESYSGOOD sets bit 0x80 in the signal of a system call stop, which tells it from a real
  // SIGTRAP. EXITKILL keeps the child from outliving the tracer.
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == -1) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return failure(Result::Outcome::unavailable, errortext("ptrace(PTRACE_SETOPTIONS)"));
  }
  Result result{Result::Outcome::completed, {}, {}};
  bool marked = false;
  unsigned long count = 0;
  int signal = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, signal) == -1) return failure(Result::Outcome::failed, errortext("ptrace(PTRACE_SYSCALL)"));
    if (waitpid(child, &status, 0) != child) return failure(Result::Outcome::failed, errortext("waitpid"));
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    signal = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // a signal for the child: hand it on
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) {
      return failure(Result::Outcome::unavailable, errortext("ptrace(PTRACE_GET_SYSCALL_INFO)"));
    }
    // Each call stops the child on entry and again on exit; counting entries alone counts it once.
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    if (static_cast<long>(info.entry.nr) == marksyscall) {
      // The first mark only opens a stretch. Three marks with 172 and then 8 calls between them
      // give {172, 8}; calls before the first mark or after the last are dropped.
      if (marked) result.segments.push_back(count);
      marked = true;
      count = 0;
    } else {
      ++count;
    }
  }
  return ended(status, std::move(result.segments));
}

}  // namespace

Result trace(const std::function<void()> &body) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) == -1) return failure(Result::Outcome::failed, errortext("pipe2"));
  const pid_t child = fork();
  if (child == -1) return failure(Result::Outcome::failed, errortext("fork"));
  if (child == 0) {
    close(report[0]);
    reportfd = report[1];
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == -1) unavailable(errortext("ptrace(PTRACE_TRACEME)"));
    // Holds the child until the parent has set its options, so that no call of the body goes
    // unseen.
    raise(SIGSTOP);
    body();
    _exit(0);
  }
  // While the parent kept its own write end open, readall would never reach end of file.
  close(report[1]);
  Result result = follow(child);
  const std::string told = readall(report[0]);
  close(report[0]);
  // The child's own words say more than the general text that ended() makes from the status.
  if (result.outcome != Result::Outcome::completed && !told.empty()) result.message = told;
  return result;
}

void mark() { syscall(marksyscall); }

void unavailable(const std::string &message) { endchild(unavailablestatus, message); }

void failed(const std::string &message) { endchild(failedstatus, message); }

}  // namespace syscalltrace
