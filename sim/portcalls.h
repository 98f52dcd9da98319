// The port device's answers to the system calls on its descriptors. An open of /dev/port
// takes a real descriptor (of /dev/null, with the caller's O_CLOEXEC), so descriptor numbers,
// limits and inheritance behave as they would with the real device, and remembers it as a
// port descriptor with its own file position.
#pragma once

#include <sys/types.h>

bool isportpath(const char *path);

// The slot of a port descriptor, or -1 for every other descriptor. It takes no lock, so that
// calls on every other descriptor (the simulator's own trace and messages included) never
// wait for one.
int portslot(int fd);

// Port descriptors open right now.
int openportcount();

int openport(int flags);
long long seekport(int slot, int fd, long long offset, int whence);
// Reads or writes `count` bytes from the position `at` (the descriptor's own when at < 0).
ssize_t transferport(int slot, int fd, void *buffer, size_t count, long long at, bool write);
int closeport(int slot, int fd);
