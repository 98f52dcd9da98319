// The real system calls on a machine without the port device: the calling process gets a
// mount namespace of its own in which /dev is a small private tmpfs and /dev/port a plain
// file (offset n is "port" n): a given file, or a temporary one of 65536 zero bytes. Opens, seeks,
// one-byte transfers and closes of /dev/port then go to the kernel exactly as they would on
// the device. The machine's own /dev is never written; the namespace, and with it the file,
// ends with the last process in it. Needs root (CAP_SYS_ADMIN).
#pragma once

#include <string>

namespace portfile {

// Sets it up for this process and its future children. Returns an empty text on success,
// else why it could not (the process is then left as it was, or in a namespace of its own
// whose /dev may be incomplete: end it).
// `file`: the plain file to bind on /dev/port, which the caller can read afterwards; empty
// for a fresh temporary file that disappears with the namespace.
std::string makeprivateport(const std::string &file = "");

}  // namespace portfile
