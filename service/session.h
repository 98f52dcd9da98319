// What each connection has of its own: the error queue, the IEEE 488.2 status registers,
// the SCPI status registers, and its scan (settings, state and reading buffer). Relays and
// the interface itself are shared (instrument/instrument.h).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "async/wait.h"
#include "instrument/scheduler.h"
#include "scpi/errors.h"

namespace service {

class ScanRun;

// Bits of the status byte (*STB?) and of the event status register (*ESR?).
namespace status {
constexpr unsigned errorqueue = 1u << 2;       // STB: the error queue is not empty
constexpr unsigned questionable = 1u << 3;     // STB: QUEStionable summary
constexpr unsigned messageavailable = 1u << 4; // STB: a response is waiting
constexpr unsigned eventsummary = 1u << 5;     // STB: ESR & ESE
constexpr unsigned mastersummary = 1u << 6;    // STB: the other bits & SRE
constexpr unsigned operation = 1u << 7;        // STB: OPERation summary
constexpr unsigned operationcomplete = 1u << 0;  // ESR: *OPC completed
// QUEStionable and OPERation condition bits that the scans set.
constexpr unsigned scanbehind = 1u << 2;      // QUES bit 2 (time): a sweep began after the next one was due
constexpr unsigned bufferoverflow = 1u << 9;  // QUES bit 9: the buffer dropped readings (until INITiate)
constexpr unsigned measuring = 1u << 4;       // OPER bit 4: a scan runs
}  // namespace status

// One reading of a scan.
struct Reading {
  int channel;
  int count;
  int64_t nanoseconds;  // since the scan's start
};

struct ScanSettings {
  std::vector<int> channels;  // in order; empty until CONFigure
  bool timer = false;         // TRIGger:SOURce TIMer (else IMMediate: sweeps back to back)
  double interval = 1.0;      // TRIGger:TIMer, seconds between the starts of two sweeps
  long sweeps = 1;            // TRIGger:COUNt; 0 for INFinity
};

// A register pair of the SCPI status model: the condition as it is now, and the event
// register that latches every bit the condition raises, until read.
struct StatusRegister {
  unsigned condition = 0, event = 0, enable = 0;
  void raise(unsigned bits) {
    event |= bits & ~condition;
    condition |= bits;
  }
  void lower(unsigned bits) { condition &= ~bits; }
  unsigned take() {
    const unsigned out = event;
    event = 0;
    return out;
  }
};

class Session {
 public:
  static constexpr size_t queuecapacity = 16;

  Session(asio::any_io_executor executor, Scheduler &scheduler, size_t buffercapacity)
      : executor(executor), commands(scheduler), scansource(scheduler), changed(executor),
        buffercapacity(buffercapacity) {}

  // Queues an error (and sets its event status bit). A full queue keeps its oldest entries
  // and has its most recent replaced by -350.
  void push(scpi::Error number, const std::string &detail = {});
  // The oldest error, formatted, or 0,"No error".
  std::string pop();
  size_t errorcount() const { return errors_.size(); }
  void clearerrors() { errors_.clear(); }

  // *STB?: with `available` when a response of this message precedes the query.
  unsigned statusbyte(bool available) const;

  asio::any_io_executor executor;
  unsigned esr = 0, ese = 0, sre = 0;
  StatusRegister questionable, operation;

  // Requests of this connection's commands and its scan's start take turns of their own.
  Source commands;
  Source scansource;

  ScanSettings settings;
  // The scan: running, the readings it left, what went wrong.
  bool scanning = false;
  bool scanstarted = false;  // a scan ran since the connection opened or *RST
  uint64_t scangeneration = 0;
  int64_t scanstart = 0;  // CLOCK_MONOTONIC of the scan's start, ns: the readings' time 0
  std::shared_ptr<ScanRun> run;  // the scan the worker makes
  std::deque<Reading> buffer;
  size_t dropped = 0;
  Condition changed;  // a reading arrived, or the scan ended
  size_t buffercapacity;
  bool opcpending = false;  // *OPC given while a scan runs: ESR bit 0 when it ends
  bool closed = false;

 private:
  std::deque<std::pair<scpi::Error, std::string>> errors_;
};

}  // namespace service
