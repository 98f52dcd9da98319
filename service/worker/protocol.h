// What the service's supervisor and its worker process say to each other, over one AF_UNIX
// SOCK_SEQPACKET socket pair: one message per packet, fixed layouts, the same program on both
// sides. The worker answers the requests one at a time and in order.
#pragma once

#include <cstdint>

namespace service::protocol {

enum Operation : uint8_t {
  readinput = 1,  // first: the input 0 or 1; the value is the count
  setrelay = 2,   // first: the relay 0-3, second: 1 on, 0 off; the value is the library's echo
  action = 3,     // first: 2 "RAZ pour impression" or 3 "Reinitialisation"; the value is -777
};

struct Request {
  uint32_t tag;
  uint8_t operation;
  int8_t first;
  int8_t second;
  uint8_t unused = 0;
};

struct Reply {
  uint32_t tag;
  int32_t value;
  int64_t nanoseconds;  // CLOCK_MONOTONIC just before the library's call
};

// The worker's first message, once it has loaded the library (or failed to).
enum Startup : uint8_t {
  started = 0,     // the library's start-up went well: requests may follow
  failed = 1,      // the start-up reported a port failure (report): the worker ends
  nodevice = 2,    // the same, and the port device does not exist
  unloadable = 3,  // the library cannot be loaded (report: the loader's text)
};

struct Hello {
  uint32_t magic = 0x54584857;  // "WHXT"
  uint8_t startup;
  char title[64];
  char detail[160];
  char report[600];
  // The library's file and its channels' names, KEY<TAB>VALUE lines (library, input0, label0,
  // ..., relay3: SYSTem:INTerface:INFOrmation?), UTF-8.
  char texts[2048];
};

}  // namespace service::protocol
