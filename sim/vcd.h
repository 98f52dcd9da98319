// The port's lines as a logic analyser records them: a Value Change Dump (VCD, IEEE 1364),
// which GTKWave, PulseView and sigrok-cli read.
//
// The signals, in the scope "lpt1": D0_relay_A to D3_relay_D, D4_power and D5_power,
// D6_select_n (active low) and D7_clock, as the data register drives them; S3_error_n,
// S4_select and S5_paper_out, which the interface holds, and the two converter outputs as the
// port presents them in the status register: S6_ch0_data (ACK, channel 0's data) and
// S7_ch1_data_n (BUSY shown inverted: channel 1's data, inverted). With buses, also "data" and
// "status", the two registers as 8-bit vectors (sigrok's reader, 0.5.2 at least, stops at the
// first vector value, so they are left out unless asked for).
//
// Time is the simulated clock in microseconds (the timescale is 1 us). A change is written at
// the time of the write that made it; a time that would not be later than the last one
// written (a clock set back, a reset) becomes the last one plus 1 µs, as a trace's times only
// grow. A set clock moves 1 µs per byte transferred, so that a trace of the same run is the
// same byte for byte.
//
// The trace belongs to the interface: in shared mode one file takes the changes of every
// process, each appending with a descriptor of its own, under the interface's lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

constexpr size_t vcdpathmax = 4096;

// What the interface knows of its trace.
struct VcdTrace {
  char path[vcdpathmax];  // the file, or "" while there is no trace
  dev_t device;           // and its identity, so that a process naming it by another path joins it
  ino_t inode;
  uint32_t generation;  // one more with each trace begun or ended: processes open the file anew
  bool buses;
  int64_t last;          // the last time written, µs
  uint8_t data, status;  // the registers as last written
};

// A process's descriptor of the interface's trace file.
struct VcdWriter {
  int fd = -1;
  uint32_t generation;
};

struct Interface;

// Begins a trace of `interface` in `path`, truncating the file, with the lines as they are
// now; ends the trace there was. -1 with errno when the file cannot be written. Lock held.
int startvcd(Interface &interface, VcdWriter &writer, const char *path, bool buses);

// Whether `path` is the file the interface's trace goes to.
bool isvcdfile(const Interface &interface, const char *path);

// Writes the time now (or the last one written plus 1 µs), so that readers see the last
// changes last until then: when a trace ends, and when a process that writes it ends.
void markvcd(Interface &interface, VcdWriter &writer);

// Ends the trace, with the time now.
void endvcd(Interface &interface, VcdWriter &writer);

// Writes what changed on the lines since the last call (lock held).
void vcdchanges(Interface &interface, VcdWriter &writer);
