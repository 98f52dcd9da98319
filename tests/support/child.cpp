/*
 * Forks a child with both output streams redirected into pipes, collects the two streams side by
 * side until each closes, and only then reaps the child and translates its wait status.
 */
#include "child.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testhost {

namespace {

void drain(int outfd, int errfd, std::string &output, std::string &errors) {
  pollfd fds[2] = {{outfd, POLLIN, 0}, {errfd, POLLIN, 0}};
  std::string *sinks[2] = {&output, &errors};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores a negative descriptor, so the closed stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      }
    }
  }
}

}  // namespace

ChildResult runchild(const std::function<void()> &body) {
  // Text still buffered here would be copied by fork and written a second time by the child.
  fflush(nullptr);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    body();
    fflush(nullptr);
    _exit(0);
  }
  // While the parent holds a writing end, its reads would never meet end of file.
  close(out[1]);
  close(err[1]);
  ChildResult result{};
  // Draining comes before waitpid, since a child blocked on a full pipe could never end.
  drain(out[0], err[0], result.output, result.errors);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return result;
}

}  // namespace testhost
