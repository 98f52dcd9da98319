/*
 * Keeps one connection's error queue and works out its status byte from the registers.
 */
#include "session.h"

namespace service {

// The event bit is set even when the queue is full: a 17th error turns the 16th entry into -350,
// and an 18th leaves the queue as it is.
void Session::push(scpi::Error number, const std::string &detail) {
  esr |= scpi::esrbit(number);
  if (errors_.size() < queuecapacity) {
    errors_.emplace_back(number, detail);
  } else if (errors_.back().first != scpi::queueoverflow) {
    errors_.back() = {scpi::queueoverflow, {}};
  }
}

std::string Session::pop() {
  if (errors_.empty()) return scpi::formaterror(scpi::noerror, {});
  auto [number, detail] = errors_.front();
  errors_.pop_front();
  return scpi::formaterror(number, detail);
}

unsigned Session::statusbyte(bool available) const {
  unsigned byte = 0;
  if (!errors_.empty()) byte |= status::errorqueue;
  if ((questionable.event & questionable.enable) != 0) byte |= status::questionable;
  if (available) byte |= status::messageavailable;
  if ((esr & ese) != 0) byte |= status::eventsummary;
  if ((operation.event & operation.enable) != 0) byte |= status::operation;
  // Comes last, as it sums up the bits above: ESR & ESE alone gives 32, and with 32 in SRE the
  // result is 96.
  if ((byte & sre & ~status::mastersummary) != 0) byte |= status::mastersummary;
  return byte;
}

}  // namespace service
