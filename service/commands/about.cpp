// SYSTem:INTerface and SYSTem:COMMunicate: the interface's texts (its two, and its library's
// file and channel names) and the service's addresses, as quoted strings (a text of the
// library may hold commas, which *IDN? cannot).
#include "commands/about.h"
#include "commands/command.h"
#include "instrument/instrument.h"

namespace service {

namespace {

std::vector<std::string> &published() {
  static std::vector<std::string> addresses;
  return addresses;
}

std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c == '\n' ? ' ' : c;
  }
  return out + "\"";
}

}  // namespace

void publishaddresses(std::vector<std::string> addresses) { published() = std::move(addresses); }

namespace handlers {

asio::awaitable<void> interfacetitle(Call &call) {
  co_await call.instrument.identified();
  call.answer(quoted(call.instrument.title()));
}

asio::awaitable<void> interfacedetail(Call &call) {
  co_await call.instrument.identified();
  call.answer(quoted(call.instrument.detail()));
}

asio::awaitable<void> information(Call &call) {
  co_await call.instrument.identified();
  if (call.instrument.texts().empty()) {
    call.fail(scpi::hardwaremissing, "the library could not be loaded: its texts are unknown");
    co_return;
  }
  std::string out = "\"title\"," + quoted(call.instrument.title()) + ",\"detail\"," + quoted(call.instrument.detail());
  for (const auto &[key, value] : call.instrument.texts()) out += ",\"" + key + "\"," + quoted(value);
  call.answer(out);
}

asio::awaitable<void> addresses(Call &call) {
  std::string out;
  for (const std::string &address : published()) out += (out.empty() ? "" : ",") + quoted(address);
  call.answer(out.empty() ? "\"\"" : out);
  co_return;
}

}  // namespace handlers

}  // namespace service
