// tixor watch [--interval S] [--count N]: both inputs live, as values and bars, until Ctrl-C.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "recording/csv.h"
#include "tixor.h"

namespace tixor {

namespace {

// The display on the terminal's alternate screen, and the terminal given back as it was, also
// when the library ends the process on a failing device. Whatever is written to standard error
// meanwhile (the library's report, straight to descriptor 2) is kept aside and shown once the
// normal screen is back: written to the alternate screen, it would vanish with it.
class Screen {
 public:
  Screen() : restore_([this] { give(); }) {
    if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);  // typed keys would scribble on the display
      input_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    if (terminal(STDERR_FILENO)) {
      held_ = memfd_create("tixor-stderr", MFD_CLOEXEC);
      stderr_ = held_ == -1 ? -1 : fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
      if (stderr_ != -1) {
        std::fflush(stderr);
        dup2(held_, STDERR_FILENO);
      }
    }
    std::fputs("\033[?1049h\033[?25l\033[2J", stdout);  // alternate screen, cursor hidden
  }
  ~Screen() { give(); }
  Screen(const Screen &) = delete;
  Screen &operator=(const Screen &) = delete;

 private:
  void give() {
    if (given_) return;
    given_ = true;
    std::fputs("\033[?25h\033[?1049l", stdout);
    std::fflush(stdout);
    if (input_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    if (stderr_ == -1) return;
    std::fflush(stderr);
    dup2(stderr_, STDERR_FILENO);
    close(stderr_);
    char buffer[4096];
    ssize_t length;
    for (off_t at = 0; (length = pread(held_, buffer, sizeof buffer, at)) > 0; at += length) {
      if (write(STDERR_FILENO, buffer, static_cast<size_t>(length)) != length) break;
    }
    close(held_);
  }

  termios saved_{};
  bool input_ = false;  // standard input is a terminal whose settings were changed
  int held_ = -1, stderr_ = -1;
  bool given_ = false;
  AtExit restore_;
};

int columns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// A bar of `width` cells, filled in proportion to the count: block characters on a terminal
// that shows UTF-8, '#' and '-' on any other.
std::string bar(int count, int width, bool unicode) {
  const int filled = static_cast<int>(std::lround(count * width / 1023.0));
  std::string out;
  for (int i = 0; i < width; ++i) out += i < filled ? (unicode ? "\u2588" : "#") : (unicode ? "\u2591" : "-");
  return out;
}

int watch(Invocation &invocation) {
  if (!invocation.operands.empty()) throw UsageError("watch takes no arguments");
  const double interval = invocation.seconds("--interval", 0.2);
  const long count = invocation.whole("--count", 0, 1, 0x7FFFFFFF);
  Interface &interface = invocation.interface();
  const Texts &texts = interface.texts();
  installstop();
  SamplingPlan plan;
  plan.interval = interval;
  plan.samples = static_cast<uint64_t>(count);
  const std::unique_ptr<Sampling> sampling = interface.sample(plan);
  const bool human = terminal(STDOUT_FILENO);
  const bool unicode = human && utf8terminal();
  std::optional<Screen> screen;
  if (human) screen.emplace();
  for (Sample sample; sampling->next(sample);) {
    if (human) {
      const int width = columns() - 40 > 10 ? columns() - 40 : 10;
      std::printf("\033[H%s  every %g s, Ctrl-C to stop  t = %.1f s\033[K\n\033[K\n", texts.title.c_str(), interval,
                  sample.seconds);
      for (int channel = 0; channel < 2; ++channel) {
        const int counts = sample.counts[channel];
        std::printf("%-12s %4d  %.4f V  %s\033[K\n", texts.inputnames[channel].c_str(), counts, lxtixor::tovolts(counts),
                    bar(counts, width, unicode).c_str());
      }
    } else {
      std::printf("%.3f\t%d\t%s\t%d\t%s\n", sample.seconds, sample.counts[0],
                  service::exactvolts(sample.counts[0]).c_str(), sample.counts[1],
                  service::exactvolts(sample.counts[1]).c_str());
    }
    flushstdout();
  }
  return exitok;
}

}  // namespace

extern const Command watchcommand = {
    "watch", "[--interval S] [--count N]", "show both inputs live, as values and bars, until Ctrl-C",
    "On a terminal the display takes the whole screen and gives it back on exit; its bars are\n"
    "block characters when the locale is UTF-8 and TERM is not dumb, # and - otherwise. Otherwise\n"
    "one line per refresh: SECONDS<TAB>COUNT0<TAB>VOLTS0<TAB>COUNT1<TAB>VOLTS1.\n"
    "Ctrl-C, SIGTERM and SIGHUP end watch normally, with exit status 0.\n",
    {{"interval", 0, "S", "time between two refreshes, in seconds (default 0.2)"},
     {"count", 0, "N", "stop after N refreshes (default: run until Ctrl-C or SIGTERM)"}},
    watch};

}  // namespace tixor
