// Running a separate program as a child: its exit status and the exact bytes it wrote.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "child.h"

namespace testhost {

// Replaces this process with `path`, run with exactly `argv` (argv[0] included, which may
// differ from the path) and the environment `env`; exits with 127 when it cannot be started.
[[noreturn]] inline void execprogram(const std::string &path, const std::vector<std::string> &argv,
                                     const std::vector<std::string> &env) {
  std::vector<char *> args, vars;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  for (const std::string &e : env) vars.push_back(const_cast<char *>(e.c_str()));
  args.push_back(nullptr);
  vars.push_back(nullptr);
  execve(path.c_str(), args.data(), vars.data());
  _exit(127);
}

// Runs `path` as a child with exactly `argv` and the environment `env` (execprogram).
inline ChildResult runprogram(const std::string &path, const std::vector<std::string> &argv,
                              const std::vector<std::string> &env = {}) {
  return runchild([&] { execprogram(path, argv, env); });
}

}  // namespace testhost
