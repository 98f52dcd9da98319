// The library for a command: loaded once, at the command's first need, after the device
// check that explains an unusable /dev/port (the library itself would only end the process).
#include "tixor.h"

namespace tixor {

lxtixor::Library &Invocation::library() {
  if (!library_) {
    if (!has("--sim")) checkdevice();
    const auto path = options.find("--library");
    library_ = std::make_unique<lxtixor::Library>(path != options.end() ? path->second : lxtixor::Library::defaultpath);
    commandstarted(command->name);
  }
  return *library_;
}

}  // namespace tixor
