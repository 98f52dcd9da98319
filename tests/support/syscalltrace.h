// Counts, exactly, the system calls that a piece of code makes: the code runs in a child
// process traced with ptrace, and every system call it enters is seen by the parent. The
// code marks the stretches to measure with mark(); what comes back is the number of system
// calls between each pair of consecutive marks, the marks themselves not counted.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace syscalltrace {

struct Result {
  enum class Outcome { completed, unavailable, failed };
  Outcome outcome;
  std::string message;                  // why it is unavailable or failed
  std::vector<unsigned long> segments;  // system calls between consecutive marks
};

// Runs `body` in a traced child process and counts.
Result trace(const std::function<void()> &body);

// In the body: the boundary between two measured stretches (one system call of its own,
// which is recognised and not counted).
void mark();

// In the body: ends the child. unavailable() is for what the machine lacks (no right to make
// a private mount namespace, for instance), failed() for a fault of what is measured.
[[noreturn]] void unavailable(const std::string &message);
[[noreturn]] void failed(const std::string &message);

}  // namespace syscalltrace
