// One user of the interface at a time. Two programs that drive the interface at once corrupt
// each other: a converter read drives every data line, the relay lines as this process last
// set them, so it undoes a switch that another process made meanwhile. Every program that
// drives the interface therefore holds an exclusive advisory lock, flock(2) LOCK_EX, on one
// lock file for as long as it uses the interface:
//
//   /run/lock/tixor.lock, or the file that the environment variable TIXOR_LOCK_FILE names.
//
// The holder writes "PID COMMAND\n" into the file (4242 tixor watch), so that a program that
// is refused can say who holds the interface, and empties it when it lets go. The lock is on a
// file of its own, never on /dev/port, whose system calls (one open, seek, transfer and close
// per byte) are the library's contract. A flock belongs to the open file: a child made with
// fork shares it, and it ends when the last descriptor of it is closed, at the latest when the
// holder exits, however it exits.
#pragma once

#include <string>
#include <utility>

namespace tixor {

// The lock file: $TIXOR_LOCK_FILE when it is set and not empty, else /run/lock/tixor.lock.
std::string lockfilepath();

class InterfaceLock {
 public:
  enum class Result {
    taken,  // this process holds the interface
    busy,   // another program holds it (holder() says which), and the wait is over
    failed  // the lock file cannot be opened or locked (error() says why)
  };

  InterfaceLock() = default;
  ~InterfaceLock() { release(); }
  InterfaceLock(InterfaceLock &&other) noexcept : fd_(other.fd_), holder_(std::move(other.holder_)), error_(std::move(other.error_)) {
    other.fd_ = -1;
  }
  InterfaceLock &operator=(InterfaceLock &&) = delete;

  // Takes the lock on `path` (created, mode 0644 under the umask, when it is missing) for
  // `command` ("tixor watch"), which goes into the file with this process's id. While another
  // program holds it, tries again for up to `waitseconds` (0: once; an infinity: until it is
  // free), returning early with busy when `stop` (if any) answers true.
  Result take(const std::string &path, const std::string &command, double waitseconds, bool (*stop)() = nullptr);
  bool held() const { return fd_ != -1; }
  // After busy: the other holder as it wrote itself ("4242 tixor watch", printable characters
  // only), or "" when it wrote nothing (a program that does not say, or one that has just
  // taken the lock).
  const std::string &holder() const { return holder_; }
  // After failed: what went wrong, with the path.
  const std::string &error() const { return error_; }
  // Empties the file and lets the lock go (the destructor does too).
  void release();

 private:
  int fd_ = -1;
  std::string holder_, error_;
};

}  // namespace tixor
