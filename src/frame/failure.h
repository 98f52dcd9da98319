// The frame's single failure path: how an input/output error travels from the port access
// that found it to the report on the standard error stream.
//
// There are no C++ exceptions in the library. A failing access builds an EInOutError and
// hands it to raiseioerror(), which never returns: during the start-up it jumps back to the
// handler of the loader's initialisation entry; in an exported call it reports the error and
// ends the process.
#pragma once

#include <csetjmp>
#include <cstdint>

// The one class of the library: a failed port access.
struct EInOutError {
  static constexpr const char classname[] = "EInOutError";
  int32_t code;         // errno of the failing call, or 100 for a short read
  const void *address;  // where in the library's code the failure was found
};

// The message for an error number, written into `buffer` (UTF-8) and returned.
const char *iomessage(int32_t code, char (&buffer)[32]);

// The two report formats, each written to file descriptor 2 with write() directly.
void reportexception(const char *classname, const char *message, const void *address);
void reportruntimeerror(int32_t code, const void *address);

[[noreturn]] void raiseioerror(const EInOutError &error);

// Life of the frame, driven by the loader entries:
// setupframe() opens the start-up: until startupdone() or shutdownframe(), a raised error is
// stored in `caught` and control returns through longjmp(handler, 1).
void setupframe(jmp_buf &handler, EInOutError &caught);
// The start-up succeeded: errors are now reported with the exception report, then exit(1).
void startupdone();
// The frame is down (after a failed start-up, or at unload): errors are reported with the
// run-time error line, then exit with the error number modulo 256.
void shutdownframe();
