// What the service's supervisor and its worker process say to each other: one AF_UNIX
// SOCK_SEQPACKET socket pair (the worker's descriptor 3), one message per packet, each
// beginning with its kind, fixed layouts copied with memcpy, the same program on both sides;
// and one shared page (the worker's descriptor 4, mapped and closed at once) in which the
// worker says which library call it is in, so that the supervisor knows it after any end of
// the worker, SIGKILL included.
//
// The worker answers the requests one at a time and in order. A scan is a request too: the
// worker answers it at once and then makes the scan's readings itself, on their deadlines,
// between other requests, and streams them back in batches.
#pragma once

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace service::protocol {

// The clock of every time in these messages and on the page: CLOCK_MONOTONIC, nanoseconds.
inline int64_t monotonic() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// --- To the worker ------------------------------------------------------------------------

// Its kind is the eighth byte of each packet.
enum ToWorker : uint8_t {
  request = 1,  // a Request, answered by one Reply
  stop = 2,     // a Stop: ends a scan at once, unanswered
};
inline constexpr size_t kindoffset = 7;

enum Operation : uint8_t {
  readinput = 1,  // first: the input 0 or 1; the value is the count
  setrelay = 2,   // first: the relay 0-3, second: 1 on, 0 off; the value is the library's echo
  action = 3,     // first: 2 "RAZ pour impression" or 3 "Reinitialisation"; the value is -777
  scan = 4,       // a Plan and its channels follow in the packet; the value is 0: it runs
};

struct Request {
  uint32_t tag = 0;
  uint8_t operation = 0;
  int8_t first = 0;
  int8_t second = 0;
  uint8_t kind = request;
  // The sources of requests waiting their turn in the supervisor, this request's included:
  // the worker serves up to that many requests before each reading of each scan, so that a
  // scan has the share of one source.
  uint16_t sources = 1;
  uint16_t unused = 0;
};

// A scan's readings: reading i is input channels[i % channels] of sweep i / channels, due at
// start + sweep x interval, from reading `first` (0, or where a scan left off in a worker
// that ended) to reading sweeps x channels (never, for sweeps 0).
struct Plan {
  uint32_t scan = 0;      // the supervisor's number for it, in its Readings and its Stop
  uint32_t channels = 0;  // how many channel bytes (0 or 1 each) follow the plan
  int64_t start = 0;      // CLOCK_MONOTONIC, nanoseconds
  int64_t interval = 0;   // nanoseconds between two sweeps; 0: back to back
  uint64_t sweeps = 0;    // 0: endless
  uint64_t first = 0;
};

// When a sweep of a scan is due: start + sweep x interval (absolute deadlines, so that a
// late sweep pushes none of the later ones back).
inline int64_t sweepdue(int64_t start, int64_t interval, uint64_t sweep) {
  return start + static_cast<int64_t>(sweep) * interval;
}

struct Stop {
  uint32_t scan = 0;
  uint8_t unused[3] = {};
  uint8_t kind = stop;
};
static_assert(offsetof(Request, kind) == kindoffset && offsetof(Stop, kind) == kindoffset);

// --- From the worker ----------------------------------------------------------------------

enum FromWorker : uint8_t {
  hello = 1,     // a Hello, the first message
  reply = 2,     // a Reply to the oldest request not yet answered
  readings = 3,  // a Readings header and its readings
};

struct Reply {
  uint8_t kind = reply;
  uint8_t unused[3] = {};
  uint32_t tag = 0;
  int32_t value = 0;
  int32_t unused2 = 0;
  int64_t nanoseconds = 0;  // CLOCK_MONOTONIC just before the library's call
};

struct Readings {
  uint8_t kind = readings;
  uint8_t last = 0;  // 1: the scan has made its last reading, and is over
  uint16_t count = 0;
  uint32_t scan = 0;
  uint64_t first = 0;  // the index in the scan of the first reading that follows
};

struct Reading {
  int64_t nanoseconds;  // CLOCK_MONOTONIC just before the library's call
  int32_t value;        // the count
  int32_t unused;
};

// Readings per batch at most: the worker sends a batch when it is full, when its oldest
// reading has waited batchwait nanoseconds, when the scan ends, and whenever the worker has
// nothing to do.
inline constexpr uint16_t batchsize = 128;
inline constexpr int64_t batchwait = 4000000;

// The worker's first message, once it has loaded the library (or failed to).
enum Startup : uint8_t {
  started = 0,     // the library's start-up went well: requests may follow
  failed = 1,      // the start-up reported a port failure (report): the worker ends
  nodevice = 2,    // the same, and the port device does not exist
  unloadable = 3,  // the library cannot be loaded (report: the loader's text)
};

struct Hello {
  uint8_t kind = hello;
  uint8_t startup = started;
  uint8_t unused[2] = {};
  uint32_t magic = 0x54584857;  // "WHXT"
  char title[64] = {};
  char detail[160] = {};
  char report[600] = {};
  // The library's file and its channels' names, KEY<TAB>VALUE lines (library, input0, label0,
  // ..., relay3: SYSTem:INTerface:INFOrmation?), UTF-8.
  char texts[2048] = {};
};

// The largest packet of either side: a scan's request with a channel list as long as a
// message can hold, or a full batch.
inline constexpr size_t largestpacket = sizeof(Request) + sizeof(Plan) + 65536;

// --- The shared page ----------------------------------------------------------------------

// The library call the worker is in: written before the call and cleared after it.
struct Activity {
  std::atomic<uint32_t> call{0};  // 0 between calls, else the Operation (readinput for a scan's reading)
  std::atomic<uint32_t> tag{0};   // the request's tag, or 0 for a scan's reading
  std::atomic<uint32_t> scan{0};  // the scan whose reading it is, or 0
  std::atomic<int64_t> since{0};  // CLOCK_MONOTONIC when the call began
};
static_assert(std::atomic<int64_t>::is_always_lock_free);

}  // namespace service::protocol
