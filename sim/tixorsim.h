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
 *   TIXOR_SIM_CH0     converter input of channel 0: a count 0-1023 (decimal or 0x hex), or a
 *                     signal in volts against time in seconds; default 0
 *                       volts:V                       a constant voltage
 *                       ramp:FROM:TO:PERIOD           rises (or falls) linearly from FROM to TO
 *                                                     over each period, then starts again
 *                       sine:AMPLITUDE:OFFSET:PERIOD  OFFSET + AMPLITUDE * sin(2 pi t / PERIOD)
 *                       square:LOW:HIGH:PERIOD        LOW in the first half of each period,
 *                                                     HIGH in the second
 *                       noise:MEAN:SPREAD:SEED        uniform in [MEAN - SPREAD, MEAN + SPREAD],
 *                                                     a new draw for each conversion, the same
 *                                                     series for the same SEED (0-4294967295)
 *                     e.g. TIXOR_SIM_CH0=sine:2:2.5:4. PERIOD is above 0, SPREAD 0 or more.
 *                     A converter makes count = clamp(round(volts * 1024 / 5), 0, 1023) of the
 *                     signal at the start of each conversion frame. The time t runs on
 *                     CLOCK_MONOTONIC from the first use of the simulator (or from
 *                     tixorsim_reset), unless it is set (TIXOR_SIM_TIME, tixorsim_settime).
 *   TIXOR_SIM_CH1     converter input of channel 1, likewise
 *   TIXOR_SIM_ABSENT  1: there is no /dev/port (open fails with ENOENT); default 0
 *   TIXOR_SIM_FAIL    N:STEP[:ERRNO]  make the N-th access fail at STEP, one of open, lseek,
 *                     transfer, close (errno ERRNO, default 5), short (a read returns 0)
 *                     or shortwrite (a write returns 0 and writes nothing)
 *   TIXOR_SIM_TRACE   a file to which every byte transferred is appended, one line each:
 *                     "R 888 0x4C" or "W 888 0xB0"
 *   TIXOR_SIM_SHARED  a file that holds one simulated interface for every process that names
 *                     it (see "Shared interface" below)
 *   TIXOR_SIM_VCD     a file that takes the port's lines as a logic analyser records them, a
 *                     Value Change Dump (see "VCD trace" below); written anew
 *   TIXOR_SIM_VCD_BUSES  1: the VCD trace also has the two registers as 8-bit buses; default 0
 *   TIXOR_SIM_TIME    the simulated clock set at SECONDS (0 or more) instead of running: it
 *                     then moves by 1 µs for each byte read or written at the port, and by
 *                     nothing else, so that a run gives the same counts and the same trace
 * A malformed setting stops the process at once, with a message on the standard error
 * stream that names the variable and the accepted form, and exit status 78. Numbers are read
 * in the C locale, whatever locale the host set. A variable named TIXOR_SIM_... that is none of
 * these (a typo) is said on the standard error stream, and ignored.
 *
 * VCD trace. The lines, in the scope "lpt1": D0_relay_A to D3_relay_D, D4_power, D5_power,
 * D6_select_n (active low) and D7_clock, as the data register drives them; S3_error_n,
 * S4_select and S5_paper_out, which the interface holds; S6_ch0_data (ACK: channel 0's data)
 * and S7_ch1_data_n (status bit 7: channel 1's data inverted, as the port presents BUSY).
 * With buses, also "data" and "status", 8 bits each (sigrok's reader, 0.5.2 at least, stops at
 * the first vector value: leave them out for PulseView and sigrok-cli). The timescale is 1 us
 * and the time the simulated clock's; a change is written at the time of the write that made
 * it, and times only grow (a clock set back continues from the last time written plus 1 µs).
 * With the clock set, a run's trace is the same byte for byte. A process that wrote to the
 * trace writes the time when it ends. In shared mode the trace is the interface's: a process
 * that names the file it goes to adds to it; one that names another file moves the trace
 * there, and the first file ends.
 *
 * Signals. A signal handler that calls the library runs before or after a call on the device,
 * never in its midst, as with the kernel's device, whose system calls no handler interrupts:
 * open, lseek and close take no lock, and a read or a write holds the process's signals while
 * it works on the interface.
 *
 * Shared interface. With TIXOR_SIM_SHARED=PATH (or tixorsim_share), processes share one
 * interface as they would share the hardware: the data latch, the converters' place in a frame
 * and their clock edges, what the inputs follow, the simulated clock, the access count and the
 * event trace are kept in PATH, which every process maps, and each call on the device takes
 * the lock kept there. A process that ends while it holds the lock (killed with SIGKILL inside
 * a call) does not keep it. The first process sets a new or empty file up (mode 0600) from its
 * own settings (TIXOR_SIM_DATA, _CH0, _CH1, _TIME); a process that joins finds the interface as the
 * others left it, and only the inputs it names (TIXOR_SIM_CH0, _CH1) change. What stays the
 * process's own: a missing device (TIXOR_SIM_ABSENT), a fault (TIXOR_SIM_FAIL counts this
 * process's accesses), the text trace file and its port descriptors. A file that holds
 * anything else, or the interface of another build, is refused (exit status 78). The file
 * outlives the processes: remove it to power the interface off.
 *
 * Tests use the C API below (and the C++ helpers at the end), which overrides the
 * environment from the first call of tixorsim_reset on. */
#ifndef TIXORSIM_H
#define TIXORSIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The four steps of one access of the port device, and the short read and write. */
enum tixorsim_step {
  TIXORSIM_OPEN = 1,
  TIXORSIM_LSEEK = 2,
  TIXORSIM_TRANSFER = 3, /* the read or the write */
  TIXORSIM_CLOSE = 4,
  TIXORSIM_SHORT_READ = 5, /* the read returns 0 bytes */
  TIXORSIM_SHORT_WRITE = 6 /* the write returns 0 bytes and writes nothing */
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
  int pid;         /* the process that made the call (a shared interface has several) */
};

struct tixorsim_settings {
  int dataregister;   /* the data register at power-on, 0-255 */
  unsigned counts[2]; /* converter inputs of channels 0 and 1, 0-1023 */
  int absent;         /* non-zero: the device does not exist */
};

/* Powers the interface on with these settings: the data register, the converters (fixed
 * counts), the clock running from 0, no pending fault, an empty trace, the access count at 0.
 * Port descriptors that are open stay open. Called before the first use of the device, it
 * takes the place of the environment's settings altogether (TIXOR_SIM_SHARED included). */
void tixorsim_reset(const struct tixorsim_settings *settings);

/* Makes this process use the shared interface in the file `path` from now on, as
 * TIXOR_SIM_SHARED does: a new or empty file is set up as a copy of the interface the process
 * has now; a file set up already is joined as it is. A child forked afterwards shares it too.
 * NULL: back to an interface of the process's own, a copy of the shared one as it is now.
 * Returns 0, or -1 with errno (EINVAL: the file holds something else). Call it while no other
 * thread of the process is inside a call on the device. */
int tixorsim_share(const char *path);

/* Changes a converter input to a fixed count; the next conversion takes it. */
void tixorsim_setcount(int channel, unsigned count);

/* The waveforms a converter input can follow (the forms of TIXOR_SIM_CH0 above). */
enum tixorsim_waveform {
  TIXORSIM_COUNT = 0,  /* count */
  TIXORSIM_VOLTS = 1,  /* first: the volts */
  TIXORSIM_RAMP = 2,   /* first: from, second: to, period */
  TIXORSIM_SINE = 3,   /* first: amplitude, second: offset, period */
  TIXORSIM_SQUARE = 4, /* first: low, second: high, period */
  TIXORSIM_NOISE = 5   /* first: mean, second: spread, seed */
};

struct tixorsim_signal {
  int waveform;   /* enum tixorsim_waveform */
  unsigned count; /* TIXORSIM_COUNT: 0-1023 */
  double first;   /* volts */
  double second;  /* volts */
  double period;  /* seconds, above 0 */
  unsigned seed;  /* TIXORSIM_NOISE */
};

/* Makes a converter input follow a signal from the next conversion on. */
void tixorsim_setsignal(int channel, const struct tixorsim_signal *signal);

/* Sets the simulated clock at `seconds` (0 or more), as TIXOR_SIM_TIME does: from then on it
 * moves by 1 µs for each byte read or written at the port, and by nothing else.
 * tixorsim_reset sets the clock running again from 0. */
void tixorsim_settime(double seconds);

/* Writes the port's lines from now on into the VCD file `path`, truncated first, beginning
 * with the lines as they are now (see "VCD trace" above); `buses` non-zero: the registers as
 * 8-bit buses too. A trace there was ends. NULL: ends the trace, with the time now. Returns 0,
 * or -1 with errno when the file cannot be written. */
int tixorsim_setvcd(const char *path, int buses);

/* Removes the device (opens fail with ENOENT) or puts it back. */
void tixorsim_setabsent(int absent);

/* Makes the nth access of this process from now (1: the next one) fail at `step`, with errno
 * `error` (ignored for TIXORSIM_SHORT_READ and TIXORSIM_SHORT_WRITE). One fault at a time; a
 * new call replaces it. */
void tixorsim_failaccess(unsigned nth, int step, int error);

/* Accesses begun since the reset (opens of the device attempted), by every process that
 * shares the interface. */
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

inline tixorsim_signal volts(double v) { return {TIXORSIM_VOLTS, 0, v, 0, 0, 0}; }
inline tixorsim_signal ramp(double from, double to, double period) { return {TIXORSIM_RAMP, 0, from, to, period, 0}; }
inline tixorsim_signal sine(double amplitude, double offset, double period) {
  return {TIXORSIM_SINE, 0, amplitude, offset, period, 0};
}
inline tixorsim_signal square(double low, double high, double period) {
  return {TIXORSIM_SQUARE, 0, low, high, period, 0};
}
inline tixorsim_signal noise(double mean, double spread, unsigned seed) {
  return {TIXORSIM_NOISE, 0, mean, spread, 0, seed};
}

inline void setsignal(int channel, const tixorsim_signal &signal) { tixorsim_setsignal(channel, &signal); }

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
