// The bottom of the library: how an input/output error travels from the port access that
// found it to the report on the standard error stream. Nothing here looks further up.
//
// There are no C++ exceptions in the library. A failing access builds an EInOutError and
// hands it to raise_io_error(), which never returns: while the start-up runs under
// run_guarded() it goes back there; in an exported call it reports the error and ends the
// process.
#pragma once

#include <cstdint>

namespace lxtixor {

// The one class of the library: a failed port access.
struct EInOutError {
  static constexpr const char class_name[] = "EInOutError";
  int32_t code;         // errno of the failing call, or 100 for a short read, 101 for a short write
  const void *address;  // where in the library's code the failure was found
};

// The message for an error number, written into `buffer` (UTF-8) and returned.
const char *io_message(int32_t code, char (&buffer)[32]);

// The two report formats, each written to file descriptor 2 with write() directly.
void report_exception(const char *class_name, const char *message, const void *address);
void report_runtime_error(int32_t code, const void *address);
// The exception report of `error`: its class, its message and its address.
void report_exception(const EInOutError &error);

[[noreturn]] void raise_io_error(const EInOutError &error);

// The life of the failure path, driven by the loader's entries. Until the start-up runs, an
// error raised is reported with the run-time error line, then the process exits with the
// error number modulo 256 (255 where that is 0).
//
// run_guarded() runs the start-up `body`. An error raised inside ends it at once: the error
// is stored in `caught`, the answer is false, and errors stay reported as before. When `body`
// returns, the answer is true, and from then on an error is reported with the exception
// report, then exit(1).
bool run_guarded(void (*body)(), EInOutError &caught);

// At unload: errors are reported with the run-time error line again.
void shut_down();

}  // namespace lxtixor
