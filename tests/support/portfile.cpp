#include "portfile.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace portfile {

namespace {

constexpr off_t portspace = 65536;

std::string errortext(const std::string &what) { return what + ": " + strerror(errno); }

}  // namespace

std::string makeprivateport(const std::string &file) {
  if (geteuid() != 0) return "needs root, for a private mount namespace";
  if (unshare(CLONE_NEWNS) == -1) return errortext("unshare(CLONE_NEWNS)");
  // Nothing mounted from here on may reach the machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1) return errortext("making / private");
  // A /dev of our own to hold the mount point: the machine's /dev has no port device and
  // must not get one.
  if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") == -1) {
    return errortext("mounting a private tmpfs on /dev");
  }
  // mknod rather than open: in a process that carries the simulator, opens of that path are
  // the simulator's.
  if (mknod("/dev/port", S_IFREG | 0600, 0) == -1) return errortext("creating /dev/port in the private /dev");

  if (!file.empty()) {
    if (mount(file.c_str(), "/dev/port", nullptr, MS_BIND, nullptr) == -1) {
      return errortext("binding " + file + " on /dev/port");
    }
    return {};
  }

  const char *directory = getenv("TMPDIR");
  std::string path = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") + "/tixor-port-XXXXXX";
  const int temporary = mkostemp(path.data(), O_CLOEXEC);
  if (temporary == -1) return errortext("creating a temporary file in " + path);
  std::string failure;
  if (ftruncate(temporary, portspace) != 0) failure = errortext("sizing " + path);
  close(temporary);
  if (failure.empty() && mount(path.c_str(), "/dev/port", nullptr, MS_BIND, nullptr) == -1) {
    failure = errortext("binding " + path + " on /dev/port");
  }
  // The bind keeps the file alive under /dev/port; its name is not needed any more.
  unlink(path.c_str());
  return failure;
}

}  // namespace portfile
