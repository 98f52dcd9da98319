// Loading the library into a test, under the simulator that the test binary links.
#pragma once

#include <dlfcn.h>

#include <string>

#include "tixorsim.h"

namespace testhost {

// The library as built, and the simulator.
inline const char *librarypath() { return LXTIXOR_PATH; }
inline const char *simulatorpath() { return TIXORSIM_PATH; }

// A loaded library: dlopen on construction, dlclose on destruction. The simulator must be
// reset (tixorsim::reset) before, since the load runs the start-up on the port.
class Library {
 public:
  explicit Library(const std::string &path = librarypath());
  ~Library();
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  void *handle() const { return handle_; }

  // The address of an export; fails the test when it is missing.
  void *symbol(const char *name) const;

  template <typename F>
  F function(const char *name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  void *handle_;
};

}  // namespace testhost
