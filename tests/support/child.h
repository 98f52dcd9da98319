// Runs a piece of code in a child process and reports how it ended, with the exact bytes it
// wrote to its standard error stream. The library's failure path ends the process, so this is
// how tests look at it.
#pragma once

#include <functional>
#include <string>

namespace testhost {

struct ChildResult {
  bool exited;          // ended through exit (false: killed by a signal)
  int status;           // the exit status, or the signal number
  std::string errors;   // everything written to file descriptor 2
  std::string output;   // everything written to file descriptor 1
};

// Forks; the child runs `body` and then exits with status 0 (unless `body` ended it first).
ChildResult runchild(const std::function<void()> &body);

}  // namespace testhost
