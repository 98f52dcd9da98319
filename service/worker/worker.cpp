#include "worker/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "lxtixor.hpp"
#include "system/privileges.h"
#include "worker/loop.h"
#include "worker/protocol.h"

namespace service {

namespace {

volatile sig_atomic_t stoprequested = 0;
WorkerLoop *running = nullptr;  // for the exit handler

void onstop(int) { stoprequested = 1; }

// The readings of a scan made before a port failure, which ends the process inside a call.
void flushatexit() {
  if (running != nullptr) running->flushall();
}

// The shared page on the descriptor after the channel, mapped and closed at once; a page of
// the process's own when there is none (the worker run by hand).
protocol::Activity *mapactivity(int fd) {
  void *page = mmap(nullptr, sizeof(protocol::Activity), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (page == MAP_FAILED) page = mmap(nullptr, sizeof(protocol::Activity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? nullptr : new (page) protocol::Activity;
}

void copy(char *to, size_t size, const std::string &text) {
  const size_t length = std::min(size - 1, text.size());
  std::memcpy(to, text.data(), length);
  to[length] = '\0';
}

// Loads the library with descriptor 2 on a pipe of its own, so that the report of a failed
// start-up (which the library writes there and nowhere else) can be told and passed on.
std::unique_ptr<lxtixor::Library> load(const std::string &path, std::string &report) {
  int pipe[2];
  const int saved = dup(2);
  if (saved < 0) return std::make_unique<lxtixor::Library>(path);
  if (pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(saved);
    return std::make_unique<lxtixor::Library>(path);
  }
  dup2(pipe[1], 2);
  std::unique_ptr<lxtixor::Library> library;
  std::string failure;
  try {
    library = std::make_unique<lxtixor::Library>(path);
  } catch (const lxtixor::LoadError &error) {
    failure = error.what();
  }
  dup2(saved, 2);
  close(saved);
  close(pipe[1]);
  char buffer[1024];
  ssize_t got;
  while ((got = read(pipe[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(got));
  close(pipe[0]);
  if (!report.empty()) (void)!write(2, report.data(), report.size());  // for the service's log too
  if (!failure.empty()) throw lxtixor::LoadError(failure);
  return library;
}

// What SYSTem:INTerface:INFOrmation? tells of the library beside its title and detail.
std::string describe(const lxtixor::Library &tixor) {
  std::string out;
  const auto add = [&out](const std::string &key, const std::string &value) { out += key + "\t" + value + "\n"; };
  add("library", tixor.path());
  for (int channel = 0; channel < lxtixor::analoginputs; ++channel) {
    add("input" + std::to_string(channel), tixor.inputname(channel));
    add("label" + std::to_string(channel), tixor.inputlabel(channel));
  }
  for (int channel : {lxtixor::restoreaction, lxtixor::reinitaction}) add("action" + std::to_string(channel), tixor.inputname(channel));
  add("output0", tixor.outputname(0));
  add("outputvalue0", std::to_string(tixor.outputvalue(0)));
  for (int channel = 0; channel < lxtixor::binaryinputs; ++channel) {
    add("binary" + std::to_string(channel), tixor.binaryinputname(channel));
    add("binaryvalue" + std::to_string(channel), std::to_string(tixor.binaryinput(channel)));
  }
  for (int relay = 0; relay < lxtixor::relays; ++relay) add("relay" + std::to_string(relay), tixor.relayname(relay));
  return out;
}

}  // namespace

int runworker(int fd, const std::string &library, const std::function<std::string(int)> &diagnose) {
  // Before the library is loaded: the worker keeps what the port needs and nothing more.
  if (std::string error; !keeponlyportaccess(error)) {
    error += "\n";
    (void)!write(2, error.data(), error.size());
    return 1;
  }
  // Stop requests end the worker between two calls, never inside one: a converter read cut
  // short leaves the converters in mid-frame.
  struct sigaction action {};
  action.sa_handler = onstop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  protocol::Activity *activity = mapactivity(fd + 1);
  if (activity == nullptr) return 1;

  protocol::Hello hello{};
  std::unique_ptr<lxtixor::Library> tixor;
  std::string report;
  try {
    tixor = load(library, report);
    copy(hello.title, sizeof hello.title, tixor->title());
    copy(hello.detail, sizeof hello.detail, tixor->detail());
    copy(hello.texts, sizeof hello.texts, describe(*tixor));
    hello.startup = protocol::started;
    if (!report.empty()) {
      hello.startup = protocol::failed;
      const int device = open("/dev/port", O_RDWR | O_CLOEXEC);
      if (device >= 0) {
        close(device);
      } else {
        if (errno == ENOENT) hello.startup = protocol::nodevice;
        const std::string why = diagnose(errno);
        (void)!write(2, why.data(), why.size());
      }
    }
  } catch (const lxtixor::LoadError &error) {
    hello.startup = protocol::unloadable;
    report = error.what();
    const std::string line = report + "\n";
    (void)!write(2, line.data(), line.size());
  }
  copy(hello.report, sizeof hello.report, report);
  if (send(fd, &hello, sizeof hello, MSG_NOSIGNAL) != sizeof hello) return 1;
  if (hello.startup != protocol::started) return 0;

  WorkerLoop loop(fd, tixor->raw(), *activity);
  running = &loop;
  std::atexit(flushatexit);
  loop.run(stoprequested);
  running = nullptr;
  return 0;
}

}  // namespace service
