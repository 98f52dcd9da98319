// An interface shared by processes: kept in a file that each of them maps (MAP_SHARED), with
// its lock in the file too.
//
// The lock is a robust, process-shared mutex. It excludes the threads of one process and the
// processes alike, costs no system call when nobody else holds it (the simulator takes it for
// every call on the device), and survives a holder that dies: the kernel marks it, and the
// next process to take it is told so (EOWNERDEAD). A file lock (flock, fcntl) would cost two
// system calls per call on the device, and excludes neither the threads of one process nor a
// parent from its child, which share the open file.
#pragma once

#include "interface.h"

// Maps the shared interface kept in `path`. A new or empty file, or one that a process began
// to set up and left, is set up as a copy of `initial` (`created` is then true); a file set up
// already is joined as it is. On failure: nullptr, with errno set (EINVAL for a file that holds
// something else, or the interface of another build).
Interface *mapshared(const char *path, const Interface &initial, bool &created);

void unmapshared(Interface *interface);
