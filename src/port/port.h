// Byte access to x86 I/O ports through the kernel's port device, whose byte offset is the
// port address. Each call is exactly four system calls: open, lseek, a one-byte transfer,
// close. A failing step raises the input/output error (failure/failure.h) and never returns;
// no descriptor stays open on any path.
#pragma once

#include <cstdint>

namespace lxtixor {

// The byte at `port`, widened to 16 bits.
uint16_t read_port(uint16_t port);

// Writes the low 8 bits of `value` at `port`.
void write_port(uint16_t port, uint16_t value);

}  // namespace lxtixor
