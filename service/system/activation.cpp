/*
 * Takes over sockets passed at process start through environment variables. read() must come
 * first: it clears the variables, checks what they said and fills sockets_; take() then moves
 * descriptors out by name, and rest() shows what remains. socketactivated() looks at the same
 * variables, so it answers false once read() has removed them.
 */
#include "system/activation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace service {

namespace {

constexpr int firstfd = 3;  // SD_LISTEN_FDS_START

// A whole number of the variable, or -1 when it is absent, -2 when it is not one.
long number(const char *name) {
  const char *text = std::getenv(name);
  if (text == nullptr) return -1;
  char *end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // Empty text, trailing characters as in "3x", overflow and negative numbers all give -2, so a
  // result of 0 or more is a real value.
  return *text == '\0' || *end != '\0' || errno != 0 || value < 0 ? -2 : value;
}

std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1) {
    out.push_back(text.substr(start, colon - start));
  }
  out.push_back(text.substr(start));
  return out;
}

}  // namespace

bool socketactivated() { return number("LISTEN_PID") == getpid() && number("LISTEN_FDS") > 0; }

bool managervariable(std::string_view entry) {
  for (std::string_view name : {"LISTEN_PID=", "LISTEN_FDS=", "LISTEN_FDNAMES=", "NOTIFY_SOCKET=", "WATCHDOG_PID=",
                                "WATCHDOG_USEC="}) {
    // The = is part of each name, so a longer variable such as LISTEN_PIDS is not caught.
    if (entry.substr(0, name.size()) == name) return true;
  }
  return false;
}

bool Activation::read(std::string &error) {
  const long pid = number("LISTEN_PID"), count = number("LISTEN_FDS");
  const char *names = std::getenv("LISTEN_FDNAMES");
  // Copied before unsetenv, which may invalidate what getenv returned.
  const std::string nametext = names != nullptr ? names : "";
  named_ = names != nullptr;
  for (const char *name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) unsetenv(name);
  if (pid == -1 || (pid >= 0 && pid != getpid())) return true;  // not ours
  if (pid == -2) {
    error = "LISTEN_PID is not a process number";
    return false;
  }
  if (count < 0 || count > 1024) {
    error = count == -1 ? "LISTEN_PID is set without LISTEN_FDS" : "LISTEN_FDS is not a number of descriptors";
    return false;
  }
  // Without LISTEN_FDNAMES each descriptor gets an empty name, so the counts agree.
  std::vector<std::string> list = named_ ? split(nametext) : std::vector<std::string>(static_cast<size_t>(count));
  if (list.size() != static_cast<size_t>(count)) {
    error = "LISTEN_FDNAMES names " + std::to_string(list.size()) + " sockets, LISTEN_FDS hands in " +
            std::to_string(count);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    // With a count of 2 these are 3 and 4; F_GETFD fails for one that is not open.
    const int fd = firstfd + i;
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
      error = "descriptor " + std::to_string(fd) + " of LISTEN_FDS: " + std::strerror(errno);
      return false;
    }
    sockets_.push_back({fd, list[static_cast<size_t>(i)]});
  }
  return true;
}

std::vector<int> Activation::take(const std::string &name) {
  std::vector<int> out;
  std::vector<Socket> kept;
  for (const Socket &socket : sockets_) {
    // With no names given, "scpi" takes every socket and any other name takes none, whatever the
    // order of the calls.
    if (socket.name == name || (!named_ && name == "scpi")) {
      out.push_back(socket.fd);
    } else {
      kept.push_back(socket);
    }
  }
  sockets_ = std::move(kept);
  return out;
}

}  // namespace service
