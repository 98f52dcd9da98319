// Output files that are replaced whole: written to a temporary file in the target's folder and
// renamed over the target once complete, so that a reader sees the old file or the new one,
// never half of one, and a recording that cannot start leaves the old file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tixor.h"

namespace tixor {

namespace {

std::string folderof(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameof(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with its folder resolved (links, "..", "."), for telling two spellings apart.
std::string resolved(const std::string &path) {
  char folder[PATH_MAX];
  if (realpath(folderof(path).c_str(), folder) == nullptr) return path;
  return std::string(folder) + "/" + nameof(path);
}

[[noreturn]] void cannotwrite(const std::string &path, int error) {
  throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

}  // namespace

bool samefile(const std::string &first, const std::string &second) {
  struct stat a, b;
  if (stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  return resolved(first) == resolved(second);
}

OutputFile::OutputFile(const std::string &path) : path_(path) {
  if (path == "-") {
    stream_ = stdout;
    return;
  }
  struct stat target;
  const bool exists = stat(path.c_str(), &target) == 0;
  if (exists && !S_ISREG(target.st_mode)) {
    // A device or a pipe (-o /dev/null) is written in place: it cannot be replaced.
    stream_ = std::fopen(path.c_str(), "w");
    if (stream_ == nullptr) cannotwrite(path, errno);
    return;
  }
  if (exists && access(path.c_str(), W_OK) != 0) cannotwrite(path, errno);
  std::string name = folderof(path) + "/." + nameof(path) + ".XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd == -1) cannotwrite(path, errno);
  // The mode an ordinary creation gives, or the mode of the file replaced.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, exists ? (target.st_mode & 07777) : (0666 & ~mask));
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    const int error = errno;
    close(fd);
    unlink(name.c_str());
    cannotwrite(path, error);
  }
  temporary_ = name;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::flush() {
  if (std::fflush(stream_) == 0) return true;
  if (error_ == 0) error_ = errno;
  return false;
}

void OutputFile::commit() {
  if (stream_ == nullptr) return;
  FILE *stream = stream_;
  stream_ = nullptr;
  bool written = !std::ferror(stream);
  int error = written ? 0 : error_ != 0 ? error_ : EIO;
  if (stream == stdout) {
    if (std::fflush(stream) != 0 && written) written = false, error = errno;
  } else if (std::fclose(stream) != 0 && written) {
    written = false, error = errno;
  }
  if (written && !temporary_.empty() && std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    written = false, error = errno;
  }
  if (!written) {
    discard();
    throw std::runtime_error("writing " + where() + " failed: " + std::strerror(error));
  }
  temporary_.clear();
}

void OutputFile::discard() {
  if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

std::string OutputFile::where() const { return path_ == "-" ? "standard output" : path_; }

}  // namespace tixor
