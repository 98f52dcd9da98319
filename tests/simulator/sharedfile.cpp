/*
 * Gives each test a private folder with a path for the shared interface, and starts simprobe
 * processes that join it through their environment. A probe either runs to its end or is killed in
 * the midst of an access: its trace fills a small pipe until a write blocks, and the bytes left
 * there tell how far it came. SetUp must run first, because the probes are given the path it
 * makes.
 */
#include "sharedfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "program.h"
#include "tixorsim.h"

namespace testhost {

namespace {

constexpr int traceline = 11;  // "W 888 0xBC\n": every line of the text trace at 888 and 889

std::vector<std::string> environmentfor(const std::vector<std::string> &environment, const std::string &path) {
  std::vector<std::string> env = environment;
  bool named = false;
  for (const std::string &e : env) named = named || e.starts_with("TIXOR_SIM_SHARED=");
  if (!named) env.push_back("TIXOR_SIM_SHARED=" + path);
  return env;
}

std::vector<std::string> argumentsfor(const std::vector<std::string> &requests) {
  std::vector<std::string> argv = {"simprobe"};
  argv.insert(argv.end(), requests.begin(), requests.end());
  return argv;
}

// wchan names the kernel function a process sleeps in. If it cannot be read, the string stays
// empty and the answer is false.
bool blockedonpipe(pid_t pid) {
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  wchan >> where;
  return where.find("pipe_write") != std::string::npos;
}

}  // namespace

void SharedFile::SetUp() {
  std::string pattern = testing::TempDir() + "tixorsim-shared-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  path_ = folder_ + "/interface";
}

void SharedFile::TearDown() {
  // After a failure the shared lock may be lost for good; the next test shares a file anew.
  if (!HasFailure()) tixorsim_share(nullptr);
  // The file goes first, since rmdir removes only an empty folder.
  unlink(path_.c_str());
  rmdir(folder_.c_str());
}

ChildResult SharedFile::probe(const std::vector<std::string> &environment,
                              const std::vector<std::string> &requests) const {
  return runprogram(SIMPROBE_PATH, argumentsfor(requests), environmentfor(environment, path_));
}

int SharedFile::killinside(const std::vector<std::string> &requests) const {
  int trace[2];
  if (pipe(trace) != 0) return -1;
  fcntl(trace[1], F_SETPIPE_SZ, 4096);  // one page: the probe blocks soon
  const std::vector<std::string> argv = argumentsfor(requests);
  const std::vector<std::string> env = environmentfor({"TIXOR_SIM_TRACE=/proc/self/fd/3"}, path_);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(trace[1], 3);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execprogram(SIMPROBE_PATH, argv, env);
  }
  close(trace[1]);
  // Bounded: the probe blocks within milliseconds, or it has ended.
  for (int tries = 0; !blockedonpipe(pid) && tries < 3000; ++tries) usleep(10000);
  // Asked again because the loop also ends when its 3000 waits of 10 ms, about 30 s, are used up.
  const bool ok = blockedonpipe(pid);
  int waiting = 0;
  ioctl(trace[0], FIONREAD, &waiting);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(trace[0]);
  if (!ok || !WIFSIGNALED(status)) return -1;
  // The pipe holds whole lines: 372 of 11 bytes are 4092, and the next does not fit in 4096. That
  // blocked line, number 373, belongs to the access that took effect last.
  return waiting / traceline + 1;
}

void portwrite(int byte) {
  const int fd = open("/dev/port", O_RDWR | O_CLOEXEC);
  const unsigned char value = static_cast<unsigned char>(byte);
  // The offset in /dev/port is the port's address; 888 is the data register.
  if (pwrite(fd, &value, 1, 888) != 1) abort();
  close(fd);
}

}  // namespace testhost
