/*
 * Turns each loader failure into a recorded, non-fatal test failure, after which the caller holds
 * a null pointer.
 */
#include "host.h"

#include <gtest/gtest.h>

namespace testhost {

Library::Library(const std::string &path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) ADD_FAILURE() << "dlopen(" << path << "): " << dlerror();
}

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

void *Library::symbol(const char *name) const {
  // With glibc a null handle is RTLD_DEFAULT, and dlsym would search the whole process.
  void *address = handle_ == nullptr ? nullptr : dlsym(handle_, name);
  if (address == nullptr) ADD_FAILURE() << "no export " << name;
  return address;
}

}  // namespace testhost
