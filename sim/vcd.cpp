/*
 * Turns changes of the simulated port's registers into text appended to a trace file. startvcd
 * opens the file, stores the trace's state in the interface and writes the definitions with the
 * first levels; vcdchanges then compares the registers with the stored ones and appends what
 * differs, and endvcd finishes with a last time. That state goes with the interface, while the
 * descriptor belongs to the calling process: comparing generation numbers tells attach when the
 * descriptor is out of date.
 */
#include "vcd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "interface.h"
#include "realcalls.h"

namespace {

struct Line {
  const char *name;
  bool status;  // a bit of the status register, else of the data register
  int bit;
};

// Each line's identifier in the file is a letter, 'a' for the first.
constexpr Line lines[] = {
    {"D0_relay_A", false, 0}, {"D1_relay_B", false, 1}, {"D2_relay_C", false, 2},     {"D3_relay_D", false, 3},
    {"D4_power", false, 4},   {"D5_power", false, 5},   {"D6_select_n", false, 6},    {"D7_clock", false, 7},
    {"S3_error_n", true, 3},  {"S4_select", true, 4},   {"S5_paper_out", true, 5},    {"S6_ch0_data", true, 6},
    {"S7_ch1_data_n", true, 7},
};
constexpr int linecount = sizeof lines / sizeof lines[0];
// With 13 lines taking 'a' to 'm', the buses get 'n' and 'o'.
constexpr char dataid = 'a' + linecount, statusid = dataid + 1;

// A piece of the file, built in place and written in one call.
struct Text {
  char bytes[2048];
  size_t length = 0;
  void add(const char *format, auto... values) {
    // snprintf returns the length the whole piece needs, without its NUL. A piece that does not
    // fit leaves length unchanged, so it is left out whole and the next add overwrites it: with 40
    // bytes left, 39 characters fit and 40 do not.
    const int n = snprintf(bytes + length, sizeof bytes - length, format, values...);
    if (n > 0) length += static_cast<size_t>(n) < sizeof bytes - length ? static_cast<size_t>(n) : 0;
  }
};

uint8_t statusnow(const Interface &interface) { return readportbyte(interface.port, statusaddress); }

void addbus(Text &text, uint8_t value, char id) {
  char bits[9];
  // Highest bit first, as a vector is written: 0x90 on the data bus gives "b10010000 n".
  for (int bit = 0; bit < 8; ++bit) bits[bit] = (value >> (7 - bit)) & 1 ? '1' : '0';
  bits[8] = '\0';
  text.add("b%s %c\n", bits, id);
}

// The lines that differ between the registers before and now; all of them when `all`.
void addlines(Text &text, const VcdTrace &trace, uint8_t data, uint8_t status, bool all) {
  for (int i = 0; i < linecount; ++i) {
    const uint8_t before = lines[i].status ? trace.status : trace.data, now = lines[i].status ? status : data;
    const bool level = (now >> lines[i].bit) & 1;
    // Data going from 0x01 to 0x81 differs in bit 7 alone and gives "1h".
    if (all || level != ((before >> lines[i].bit) & 1)) text.add("%c%c\n", level ? '1' : '0', 'a' + i);
  }
  if (trace.buses && (all || data != trace.data)) addbus(text, data, dataid);
  if (trace.buses && (all || status != trace.status)) addbus(text, status, statusid);
}

// The time of a change: the clock's, later than the last one written.
int64_t changetime(const Interface &interface) {
  const int64_t now = clockmicroseconds(interface.clock);
  // With 100 written last, a clock at 250 gives 250, while one at 100 or 40 gives 101.
  return now > interface.vcd.last ? now : interface.vcd.last + 1;
}

void closewriter(VcdWriter &writer) {
  if (writer.fd != -1) libc().close(writer.fd);
  writer.fd = -1;
}

// This process's descriptor of the interface's file, opened anew when the trace changed.
bool attach(const Interface &interface, VcdWriter &writer) {
  const VcdTrace &trace = interface.vcd;
  // An equal generation with no descriptor means that opening or writing already failed for this
  // trace: the answer stays false, without another attempt or message, until the generation
  // changes.
  if (writer.generation == trace.generation) return writer.fd != -1;
  closewriter(writer);
  writer.generation = trace.generation;
  if (trace.path[0] == '\0') return false;
  writer.fd = libc().open(trace.path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (writer.fd == -1) {
    dprintf(2, "tixorsim: the VCD trace \"%s\" cannot be appended to (%s): this process's changes are missing from it\n",
            trace.path, strerror(errno));
  }
  return writer.fd != -1;
}

void writetext(VcdWriter &writer, const Text &text) {
  // A short write counts as a failure too. Closing the descriptor but keeping the generation stops
  // this process's output for the rest of the trace.
  if (libc().write(writer.fd, text.bytes, text.length) != static_cast<ssize_t>(text.length)) {
    dprintf(2, "tixorsim: the VCD trace cannot be written (%s): it ends here\n", strerror(errno));
    closewriter(writer);
  }
}

}  // namespace

int startvcd(Interface &interface, VcdWriter &writer, const char *path, bool buses) {
  // The path needs room for its NUL, so 4095 characters is the longest accepted.
  if (strlen(path) >= vcdpathmax) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = libc().open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  struct stat file;
  // The new file is opened and identified before the interface is touched, so a failure here
  // leaves a running trace in place.
  if (fd == -1 || fstat(fd, &file) != 0) {
    // Kept aside because close may change errno, which the caller reads.
    const int error = errno;
    if (fd != -1) libc().close(fd);
    errno = error;
    return -1;
  }
  if (interface.vcd.path[0] != '\0') endvcd(interface, writer);
  // The writer may still hold a descriptor of a trace that another process ended.
  closewriter(writer);
  VcdTrace &trace = interface.vcd;
  strcpy(trace.path, path);
  trace.device = file.st_dev;
  trace.inode = file.st_ino;
  trace.buses = buses;
  const int64_t now = clockmicroseconds(interface.clock);
  trace.last = now > 0 ? now : 0;
  trace.data = interface.port.data;
  trace.status = statusnow(interface);
  writer.fd = fd;
  // The new number makes other processes reopen on their next write; this writer takes it at once,
  // as its descriptor is already the right one.
  writer.generation = ++trace.generation;

  Text text;
  text.add("$version tixorsim $end\n");
  text.add("$comment The TIXOR interface on LPT1: D0-D7 the data register (888), S3-S7 the status register (889) "
           "as the port presents it $end\n");
  text.add("$timescale 1 us $end\n$scope module lpt1 $end\n");
  for (int i = 0; i < linecount; ++i) text.add("$var wire 1 %c %s $end\n", 'a' + i, lines[i].name);
  if (buses) text.add("$var wire 8 %c data [7:0] $end\n$var wire 8 %c status [7:0] $end\n", dataid, statusid);
  text.add("$upscope $end\n$enddefinitions $end\n#%lld\n$dumpvars\n", static_cast<long long>(trace.last));
  // The stored registers serve as both before and now, so only the last argument makes the lines
  // appear.
  addlines(text, trace, trace.data, trace.status, true);
  text.add("$end\n");
  writetext(writer, text);
  return 0;
}

bool isvcdfile(const Interface &interface, const char *path) {
  struct stat file;
  return interface.vcd.path[0] != '\0' && stat(path, &file) == 0 && file.st_dev == interface.vcd.device &&
         file.st_ino == interface.vcd.inode;
}

void markvcd(Interface &interface, VcdWriter &writer) {
  VcdTrace &trace = interface.vcd;
  if (trace.path[0] == '\0' || !attach(interface, writer)) return;
  trace.last = changetime(interface);
  Text text;
  text.add("#%lld\n", static_cast<long long>(trace.last));
  writetext(writer, text);
}

void endvcd(Interface &interface, VcdWriter &writer) {
  VcdTrace &trace = interface.vcd;
  if (trace.path[0] == '\0') return;
  // Must come before the path is cleared, since markvcd does nothing without one.
  markvcd(interface, writer);
  trace.path[0] = '\0';
  ++trace.generation;
  closewriter(writer);
  writer.generation = trace.generation;
}

void vcdchanges(Interface &interface, VcdWriter &writer) {
  VcdTrace &trace = interface.vcd;
  if (trace.path[0] == '\0') return;
  const uint8_t data = interface.port.data, status = statusnow(interface);
  if (data == trace.data && status == trace.status) return;
  // Returning before the stored registers are updated leaves the change pending, so a later call
  // from a process that can append still writes it.
  if (!attach(interface, writer)) return;
  const int64_t time = changetime(interface);
  Text text;
  text.add("#%lld\n", static_cast<long long>(time));
  addlines(text, trace, data, status, false);
  writetext(writer, text);
  // Updated only after addlines has compared against the old values.
  trace.last = time;
  trace.data = data;
  trace.status = status;
}
