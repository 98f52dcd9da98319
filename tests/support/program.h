// Running a separate program as a child: its exit status and the exact bytes it wrote.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "child.h"

namespace testhost {

// Runs `path` with exactly `argv` (argv[0] included, which may differ from the path) and the
// environment `env`; the child exits with 127 when the program cannot be started.
inline ChildResult runprogram(const std::string &path, const std::vector<std::string> &argv,
                              const std::vector<std::string> &env = {}) {
  return runchild([&] {
    std::vector<char *> args, vars;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    for (const std::string &e : env) vars.push_back(const_cast<char *>(e.c_str()));
    args.push_back(nullptr);
    vars.push_back(nullptr);
    execve(path.c_str(), args.data(), vars.data());
    _exit(127);
  });
}

}  // namespace testhost
