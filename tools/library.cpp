// The library for a command: loaded once, at the command's first need, after the device
// check that explains an unusable /dev/port (the library itself would only end the process)
// and with the interface to itself (lock.h) for the rest of the run.
#include <sys/auxv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lock.h"
#include "tixor.h"

namespace tixor {

namespace {

// --wait [SECONDS]: how long to wait for the interface; without SECONDS, as long as it takes.
double waitseconds(const Invocation &invocation) {
  const auto found = invocation.options.find("--wait");
  if (found == invocation.options.end()) return 0;
  if (found->second.empty()) return INFINITY;
  char *end = nullptr;
  errno = 0;
  const double seconds = std::strtod(found->second.c_str(), &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0) {
    throw UsageError("--wait expects a time in seconds, 0 or more, not '" + found->second + "'");
  }
  return seconds;
}

// "tixor watch (pid 4242)" from the "4242 tixor watch" that a holder wrote.
std::string whoholds(const std::string &holder) {
  const size_t space = holder.find(' ');
  if (holder.empty()) return "another program (it does not say which)";
  if (space == std::string::npos || space == 0 || holder.find_first_not_of("0123456789") != space) return holder;
  return holder.substr(space + 1) + " (pid " + holder.substr(0, space) + ")";
}

// The interface to this run alone, or the end of it: status 6 when another program keeps it.
void takeinterface(InterfaceLock &lock, const Invocation &invocation) {
  const std::string path = lockfilepath();
  const double wait = waitseconds(invocation);
  const std::string command = std::string("tixor ") + invocation.command->name;
  InterfaceLock::Result result = lock.take(path, command, 0);
  if (result == InterfaceLock::Result::busy && wait > 0) {
    if (terminal(STDERR_FILENO)) note("the interface is in use by " + whoholds(lock.holder()) + ": waiting for it");
    result = lock.take(path, command, wait);
  }
  if (result == InterfaceLock::Result::failed) {
    note(lock.error() + " (TIXOR_LOCK_FILE names another lock file)");
    std::exit(exitfailure);
  }
  if (result == InterfaceLock::Result::busy) {
    if (wait > 0) {
      char waited[64];
      std::snprintf(waited, sizeof waited, "%g", wait);
      note("the interface is still in use by " + whoholds(lock.holder()) + " after " + waited + " s");
    } else {
      note("the interface is in use by " + whoholds(lock.holder()) + "; --wait [SECONDS] waits for it");
    }
    std::exit(exitbusy);
  }
}

// A program with capabilities (setcap) or set-user-ID runs in the loader's secure mode.
bool privileged() { return getauxval(AT_SECURE) != 0; }

// Why a library may not run with the privileges of such a program, or "": it must be given by
// its full path, and it and every folder above it must belong to root and be writable by root
// alone (a folder writable by all, such as /tmp, only with the sticky bit, which keeps others
// from replacing what root put there).
std::string untrusted(const std::string &path) {
  if (path.empty() || path[0] != '/') return "it is not a full path";
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::strerror(errno);
  for (std::string part = resolved;; part = part.substr(0, std::max<size_t>(part.rfind('/'), 1))) {
    struct stat file;
    if (lstat(part.c_str(), &file) != 0) return part + ": " + std::strerror(errno);
    if (file.st_uid != 0) return part + " belongs to user " + std::to_string(file.st_uid) + ", not to root";
    const bool sticky = S_ISDIR(file.st_mode) && (file.st_mode & S_ISVTX) != 0;
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) return part + " may be changed by others than root";
    if (part == "/") return {};
  }
}

}  // namespace

void checklibraryoption(const Invocation &invocation) {
  const auto path = invocation.options.find("--library");
  if (path == invocation.options.end() || !privileged()) return;
  const std::string why = untrusted(path->second);
  if (why.empty()) return;
  note("--library " + path->second + " is refused: tixor runs with capabilities, so it loads only a library "
       "that root owns and only root can change (" + why + ")");
  std::exit(exitlibrary);
}

void Invocation::claiminterface() {
  if (lock_.held()) return;
  // A simulator of the process's own has no other user; a shared one does, as the hardware.
  const char *shared = std::getenv("TIXOR_SIM_SHARED");
  if (!has("--sim") || (shared != nullptr && *shared != '\0')) takeinterface(lock_, *this);
}

std::string Invocation::librarypath() const {
  return has("--library") ? options.at("--library") : lxtixor::Library::defaultpath;
}

lxtixor::Library &Invocation::library() {
  if (!library_) {
    if (!has("--sim")) checkdevice(librarybeside);
    claiminterface();
    deferstop();
    try {
      library_ = std::make_unique<lxtixor::Library>(librarypath());
    } catch (const lxtixor::LoadError &error) {
      if (!privileged() || has("--library")) throw;
      // The loader looked in its own folders only: not beside the tool, where it is installed.
      const std::string beside = librarybeside();
      throw lxtixor::LoadError(std::string(error.what()) +
                               "\n  tixor runs with capabilities, and the loader then ignores its library path: "
                               "give it --library " +
                               (beside.empty() ? std::string("with the full path of liblxtixor.so") : beside));
    }
    commandstarted(command->name);
  }
  return *library_;
}

}  // namespace tixor
