// The parts installed beside the tool (the simulator, the library), and tixor --sim: the same
// tool on the simulated interface. The simulator must be in the process before the library is
// loaded, so tixor starts itself again with libtixorsim.so preloaded.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tixor.h"

namespace tixor {

namespace {

// Locates the simulator and the library from the running executable's own place, and brings the
// simulator into the process. usesimulator() has preloadsimulator() set LD_PRELOAD, then executes
// the same program again, because the dynamic linker reads that variable only at program start.
// The new run finds the simulator's symbol and returns to its caller. TIXOR_TOOL_PRELOADED marks
// that this was tried, so a failed preload ends in an error instead of restarting forever.
std::string directoryof(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string ownexecutable() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace

std::string librarybeside() {
  char resolved[PATH_MAX];
  const std::string beside = directoryof(ownexecutable()) + "/../" TIXOR_SIM_LIBDIR "/liblxtixor.so";
  if (access(beside.c_str(), R_OK) != 0 || realpath(beside.c_str(), resolved) == nullptr) return {};
  return resolved;
}

std::string simulatorpath() {
  const std::string here = directoryof(ownexecutable());
  // The order is the preference: copies near the executable win over the installed one.
  const std::string candidates[] = {here + "/libtixorsim.so", here + "/../libtixorsim.so",
                                    here + "/../" TIXOR_SIM_LIBDIR "/libtixorsim.so", TIXOR_SIM_INSTALLED};
  for (const std::string &candidate : candidates) {
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return {};
}

std::string preloadsimulator() {
  const std::string simulator = simulatorpath();
  if (simulator.empty()) return {};
  std::string preload = simulator;
  // The simulator goes first, so its symbols are found before those of libraries already listed,
  // which stay preloaded.
  if (const char *before = std::getenv("LD_PRELOAD"); before != nullptr && *before != '\0') preload += std::string(":") + before;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  return simulator;
}

void usesimulator(char **argv) {
  if (dlsym(RTLD_DEFAULT, "tixorsim_reset") != nullptr) {
    // Cleared so that programs started from here do not inherit the marker.
    unsetenv("TIXOR_TOOL_PRELOADED");
    return;
  }
  if (const char *tried = std::getenv("TIXOR_TOOL_PRELOADED"); tried != nullptr) {
    note(std::string("the simulator ") + tried + " was preloaded but is not in the process (LD_PRELOAD refused it?)");
    std::exit(exitlibrary);
  }
  const std::string simulator = preloadsimulator();
  if (simulator.empty()) {
    note("the simulator libtixorsim.so is neither beside tixor (" + directoryof(ownexecutable()) +
         ") nor installed (" TIXOR_SIM_INSTALLED ")");
    std::exit(exitlibrary);
  }
  setenv("TIXOR_TOOL_PRELOADED", simulator.c_str(), 1);
  // execv() discards whatever stdio still holds in its buffers, so it is written out first.
  std::fflush(nullptr);
  execv("/proc/self/exe", argv);
  // Reached only when execv() failed, as it does not return otherwise.
  note(std::string("cannot start tixor again with the simulator: ") + std::strerror(errno));
  std::exit(exitlibrary);
}

}  // namespace tixor
