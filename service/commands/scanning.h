// A connection's scan: sweeps of its scan list, each reading into its bounded buffer. The
// worker makes the readings itself (Instrument::startscan, worker/loop.h) and sends them in
// batches, at least every few milliseconds.
//
// Timing: sweep k is due at start + k x TRIGger:TIMer on the monotonic clock (absolute
// deadlines: a late sweep does not push the later ones back). IMMediate runs the sweeps back
// to back. A sweep that begins after the next one was due has fallen behind: the scan says
// so once (error -231, QUEStionable bit 2) and goes on; every reading keeps its true time.
// Buffer: when it is full, each new reading drops the oldest (error -231 once, QUEStionable
// bit 9); nothing ever waits for the connection to read.
#pragma once

#include <memory>
#include <string>

#include "async/asio.h"
#include "session.h"

namespace service {

class Instrument;

void startscan(const std::shared_ptr<Session> &session, Instrument &instrument);
void stopscan(Session &session);
// Ends what a session has running as its connection closes: its scan, its queued requests,
// its waits.
void endsession(Session &session, Scheduler &scheduler);
// Returns once a finite scan of the session has ended; at once when none runs, or when the
// one that runs is endless.
asio::awaitable<void> scanended(Session &session);
// Readings as the buffer queries answer them: VOLTS,SECONDS,CHANNEL for each, comma-separated.
std::string formatreadings(const std::deque<Reading> &buffer, size_t count);

}  // namespace service
