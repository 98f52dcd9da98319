/* libtixorsim.so: a simulator of the TIXOR interface on LPT1, in place of /dev/port.
 *
 * Loaded into a process (linked, or with LD_PRELOAD), it takes over the C library calls with
 * which the process reaches the path /dev/port (open, open64, openat and their fortified
 * forms, lseek, lseek64, read, pread, write, pwrite, close and their fortified forms) and
 * answers them as the kernel's port device would, with the byte at offset n being I/O
 * port n. Every other call passes through untouched. Behind the device it models the
 * hardware: an 8-bit data latch at 888 (relays on D0-D3) and the status register at 889,
 * fed by two serial 10-bit converters clocked on D7 (see sim/converters.h for the model).
 *
 * Hosts configure it with environment variables (read once, at the first use):
 *   TIXOR_SIM_DATA    data register at power-on, 0-255 (decimal or 0x hex); default 0
 *   TIXOR_SIM_CH0     converter input of channel 0, a count 0-1023; default 0
 *   TIXOR_SIM_CH1     converter input of channel 1, likewise
 *   TIXOR_SIM_ABSENT  1: there is no /dev/port (open fails with ENOENT); default 0
 *   TIXOR_SIM_FAIL    N:STEP[:ERRNO]  make the N-th access fail at STEP, one of open, lseek,
 *                     transfer, close (errno ERRNO, default 5) or short (a read returns 0)
 *   TIXOR_SIM_TRACE   a file to which every byte transferred is appended, one line each:
 *                     "R 888 0x4C" or "W 888 0xB0"
 * A malformed setting stops the process at once, with a message on the standard error
 * stream that names the variable and the accepted form, and exit status 78.
 *
 * Tests use the C API below (and the C++ helpers at the end), which overrides the
 * environment from the first call of tixorsim_reset on. */
#ifndef TIXORSIM_H
#define TIXORSIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The four steps of one access of the port device, and the short read. */
enum tixorsim_step {
  TIXORSIM_OPEN = 1,
  TIXORSIM_LSEEK = 2,
  TIXORSIM_TRANSFER = 3, /* the read or the write */
  TIXORSIM_CLOSE = 4,
  TIXORSIM_SHORT_READ = 5 /* the read returns 0 bytes */
};

/* The system calls the trace records, on the port device only. */
enum tixorsim_call {
  TIXORSIM_CALL_OPEN = 1,
  TIXORSIM_CALL_LSEEK = 2,
  TIXORSIM_CALL_READ = 3,
  TIXORSIM_CALL_WRITE = 4,
  TIXORSIM_CALL_CLOSE = 5
};

struct tixorsim_event {
  int call;        /* enum tixorsim_call */
  unsigned access; /* which access: 1 for the first open of the device since the reset */
  int fd;          /* the descriptor (-1 for a failed open) */
  long argument;   /* open: the flags; lseek: the offset; read and write: the count */
  int whence;      /* lseek: SEEK_SET, SEEK_CUR, ... */
  int port;        /* read and write: the port of the first byte, else -1 */
  int value;       /* read and write: the first byte transferred, else -1 */
  long result;     /* what the call returned */
  int error;       /* errno when the call failed, else 0 */
};

struct tixorsim_settings {
  int dataregister;   /* the data register at power-on, 0-255 */
  unsigned counts[2]; /* converter inputs of channels 0 and 1, 0-1023 */
  int absent;         /* non-zero: the device does not exist */
};

/* Powers the interface on with these settings: the data register, the converters, no
 * pending fault, an empty trace, the access count at 0. Port descriptors that are open stay
 * open. */
void tixorsim_reset(const struct tixorsim_settings *settings);

/* Changes a converter input; the next conversion takes it. */
void tixorsim_setcount(int channel, unsigned count);

/* Removes the device (opens fail with ENOENT) or puts it back. */
void tixorsim_setabsent(int absent);

/* Makes the nth access from now (1: the next one) fail at `step`, with errno `error`
 * (ignored for TIXORSIM_SHORT_READ). One fault at a time; a new call replaces it. */
void tixorsim_failaccess(unsigned nth, int step, int error);

/* Accesses begun since the reset (opens of the device attempted). */
unsigned tixorsim_accesses(void);

/* Descriptors of the port device open right now. */
int tixorsim_openports(void);

/* The data register (the latch at 888) right now. */
int tixorsim_dataregister(void);

/* Copies up to `max` events of the trace, oldest first, and returns how many there are.
 * The trace keeps the first 65536 events after a reset or a clear. */
size_t tixorsim_events(struct tixorsim_event *out, size_t max);
void tixorsim_cleartrace(void);

#ifdef __cplusplus
}

#include <vector>

namespace tixorsim {

// One byte moved by a read or a write of the device.
struct Transfer {
  bool write;
  int port;
  int value;
  bool operator==(const Transfer &) const = default;
};

inline void reset(int dataregister = 0, unsigned count0 = 0, unsigned count1 = 0, bool absent = false) {
  tixorsim_settings settings{dataregister, {count0, count1}, absent ? 1 : 0};
  tixorsim_reset(&settings);
}

inline std::vector<tixorsim_event> events() {
  std::vector<tixorsim_event> out(tixorsim_events(nullptr, 0));
  out.resize(tixorsim_events(out.data(), out.size()));
  return out;
}

// Every byte that a successful read or write moved, in order.
inline std::vector<Transfer> transfers() {
  std::vector<Transfer> out;
  for (const tixorsim_event &e : events()) {
    if ((e.call == TIXORSIM_CALL_READ || e.call == TIXORSIM_CALL_WRITE) && e.result > 0) {
      out.push_back({e.call == TIXORSIM_CALL_WRITE, e.port, e.value});
    }
  }
  return out;
}

// The bytes written to the data register, in order.
inline std::vector<int> datawrites() {
  std::vector<int> out;
  for (const Transfer &t : transfers()) {
    if (t.write && t.port == 888) out.push_back(t.value);
  }
  return out;
}

}  // namespace tixorsim
#endif

#endif
