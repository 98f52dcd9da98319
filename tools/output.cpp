// What the commands print: data alone, tab-separated, when standard output is not a terminal;
// names and units for a person when it is; messages always on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tixor.h"

namespace tixor {

void keepstandardstreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened for reading only: the number is taken, and a write to it fails with EBADF
    // as it would on the closed stream.
    const int null = open("/dev/null", O_RDONLY);
    if (null != -1 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

void flushstdout() {
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return;
  const int error = errno != 0 ? errno : EIO;
  throw std::runtime_error(std::string("writing standard output failed: ") + std::strerror(error));
}

bool terminal(int fd) { return isatty(fd) == 1; }

bool utf8terminal() {
  const char *term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  // The locale's character set, as the first of these that is set names it.
  for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return strcasestr(value, "UTF-8") != nullptr || strcasestr(value, "utf8") != nullptr;
  }
  return false;  // the C locale
}

void printrelay(Interface &interface, int number) {
  const char *state = interface.relay(number) ? "on" : "off";
  if (terminal(STDOUT_FILENO)) {
    std::printf("%d  %s  %s\n", number, interface.texts().relaynames[number].c_str(), state);
  } else {
    std::printf("%d\t%s\n", number, state);
  }
}

void note(const std::string &text) { std::fprintf(stderr, "tixor: %s\n", text.c_str()); }

}  // namespace tixor
