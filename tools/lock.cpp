// The advisory lock that gives one program at a time the interface (see lock.h).
#include "lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tixor {

namespace {

constexpr double retryseconds = 0.05;  // how often a waiting program tries again

// What a holder wrote: its first line, printable characters only, at most 200 of them, so
// that a file anybody may have written cannot put control sequences on a terminal.
std::string readholder(int fd) {
  char buffer[256];
  const ssize_t length = pread(fd, buffer, sizeof buffer, 0);
  std::string out;
  for (ssize_t i = 0; i < length && buffer[i] != '\n' && out.size() < 200; ++i) {
    const unsigned char c = static_cast<unsigned char>(buffer[i]);
    if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
  }
  return out;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void pause(double seconds) {
  timespec t;
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
  nanosleep(&t, nullptr);
}

}  // namespace

std::string lockfilepath() {
  const char *path = std::getenv("TIXOR_LOCK_FILE");
  return path != nullptr && *path != '\0' ? path : "/run/lock/tixor.lock";
}

InterfaceLock::Result InterfaceLock::take(const std::string &path, const std::string &command, double waitseconds,
                                          bool (*stop)()) {
  release();
  holder_.clear();
  error_.clear();
  // Never through a symbolic link, never anything but a plain file: the folder is usually
  // one that every user may write to. Without write access the lock still works (flock
  // needs none); only the holder's name is not written.
  constexpr int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  bool writable = true;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
  if (fd == -1 && errno == EACCES) {
    writable = false;
    fd = open(path.c_str(), O_RDONLY | flags);
  }
  if (fd == -1) {
    error_ = errno == ELOOP    ? "the lock file " + path + " is a symbolic link, which is not followed"
             : errno == EISDIR ? "the lock file " + path + " is not a plain file"
                               : "cannot open the lock file " + path + ": " + std::strerror(errno);
    return Result::failed;
  }
  struct stat file;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    close(fd);
    error_ = "the lock file " + path + " is not a plain file";
    return Result::failed;
  }
  const double deadline = now() + waitseconds;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = "cannot lock " + path + ": " + std::strerror(errno);
      close(fd);
      return Result::failed;
    }
    holder_ = readholder(fd);
    const double left = deadline - now();
    if (left <= 0 || (stop != nullptr && stop())) {
      close(fd);
      return Result::busy;
    }
    pause(std::min(left, retryseconds));
  }
  holder_.clear();
  fd_ = fd;
  if (writable) {
    const std::string text = std::to_string(getpid()) + " " + command + "\n";
    // On a full file system the interface is held all the same, only unnamed.
    [[maybe_unused]] const bool named =
        ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  }
  return Result::taken;
}

void InterfaceLock::release() {
  if (fd_ == -1) return;
  // Emptied first, so that nobody reads a holder that is gone (fails harmlessly when the
  // file is open for reading only).
  [[maybe_unused]] const int emptied = ftruncate(fd_, 0);
  close(fd_);  // the last descriptor of the open file: the lock goes with it
  fd_ = -1;
}

}  // namespace tixor
