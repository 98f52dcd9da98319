// The SCPI client's connection: blocking reads and writes on one socket, waits bounded by
// poll(2), and the responses split as SCPI writes them.
#include "scpiclient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "tixor.h"

namespace tixor {

namespace {

// Carries a SCPI conversation over one stream socket. connect() uses tcp() to tell a network
// target from a socket path and keeps the connected descriptor in fd_; ask() needs that
// descriptor, sends one line and collects input in pending_ until a newline is there. The answer
// line is then taken apart by responses(), elements() and unquoted(), in that order, because the
// two splits rely on quotes that unquoted() removes. Deadlines are instants on this monotonic
// clock, so setting the system's time neither stretches nor cuts a wait.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What poll may wait, in milliseconds, until `deadline` (infinite when it is), at most `tick`.
int pollwait(double deadline, int tick) {
  if (std::isinf(deadline)) return tick;
  const double left = (deadline - now()) * 1000;
  if (left <= 0) return 0;
  // Rounded up, so that 0.3 ms left waits 1 ms instead of polling with 0 in a busy loop. With 2.5
  // s left, a tick of 100 gives 100 and a tick of -1 (no tick) gives 2500.
  return tick < 0 || left < tick ? static_cast<int>(std::ceil(left)) : tick;
}

// Splits at `separator` where it stands outside a string: a '"' opens one and the next closes
// it, so a doubled '"' inside closes and opens again.
std::vector<std::string> split(const std::string &text, char separator) {
  // Starts with one piece, so an empty text gives one empty element and "a,,b" gives three.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : text) {
    // The quote itself is still appended below: "a;b";2 splits into "a;b", quotes kept, and 2.
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> responses(const std::string &line) { return split(line, ';'); }
std::vector<std::string> elements(const std::string &answer) { return split(answer, ','); }

std::string unquoted(const std::string &element) {
  // The size check matters for a lone '"', which is both front and back.
  if (element.size() < 2 || element.front() != '"' || element.back() != '"') return element;
  std::string out;
  for (size_t i = 1; i + 1 < element.size(); ++i) {
    out += element[i];
    // Skips the second quote of a doubled pair, so that it yields one.
    if (element[i] == '"' && element[i + 1] == '"') ++i;
  }
  return out;
}

ScpiClient::~ScpiClient() {
  if (fd_ != -1) close(fd_);
}

bool ScpiClient::tcp(const std::string &target) {
  if (target.find('/') != std::string::npos) return false;
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == target.size()) return false;
  if (target.find_first_not_of("0123456789", colon + 1) != std::string::npos) return false;
  // The last colon ends the host: [::1]:5025 gives [::1], while ::1:5025 gives ::1, which has
  // colons but no brackets and so is taken for a path.
  const std::string host = target.substr(0, colon);
  // Several colons are an IPv6 address, which goes in brackets.
  if (host.front() == '[') return host.back() == ']';
  return host.find(':') == std::string::npos;
}

ScpiClient::Outcome ScpiClient::connect(const std::string &target, double seconds) {
  const double deadline = now() + seconds;
  // A connection that is not there at once: ask again until the time is up.
  const auto waitconnected = [&](int fd) -> int {
    pollfd entry{fd, POLLOUT, 0};
    int ready;
    // The wait is worked out again after each signal, so interruptions do not extend the deadline.
    while ((ready = poll(&entry, 1, pollwait(deadline, -1))) < 0 && errno == EINTR) {
    }
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    // Being writable only means that the attempt has ended; SO_ERROR tells how, with 0 for
    // success.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  };
  const auto attempt = [&](int family, const sockaddr *address, socklen_t length) -> int {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    int error = 0;
    for (;;) {
      if (::connect(fd, address, length) == 0) break;
      error = errno;
      if (error == EINPROGRESS) {
        error = waitconnected(fd);
        break;
      }
      // A Unix socket whose queue is full answers EAGAIN: its service is busy, not gone.
      if (error != EAGAIN || now() >= deadline) break;
      timespec pause{0, 10000000};
      nanosleep(&pause, nullptr);
    }
    if (error != 0) {
      close(fd);
      return error;
    }
    // Back to blocking, which ask() counts on: its send loop would take EAGAIN for a broken
    // connection.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    return 0;
  };

  int error;
  if (tcp(target)) {
    const size_t colon = target.rfind(':');
    std::string host = target.substr(0, colon);
    // getaddrinfo() wants the bare address: [::1] becomes ::1.
    if (host.front() == '[') host = host.substr(1, host.size() - 2);
    const std::string port = target.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
      error_ = "cannot find " + host + ": " + gai_strerror(status);
      return Outcome::refused;
    }
    error = ENOENT;
    // Tries the addresses in the resolver's order under the one deadline and stops at the first
    // that connects. If none does, the last one's error decides the outcome.
    for (const addrinfo *entry = found; entry != nullptr && fd_ == -1; entry = entry->ai_next) {
      error = attempt(entry->ai_family, entry->ai_addr, entry->ai_addrlen);
    }
    freeaddrinfo(found);
    if (fd_ != -1) {
      const int on = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // one short message at a time
    }
  } else {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves room for the final null, which the zeroed address supplies: with the 108 bytes Linux
    // has, a path of 107 passes.
    if (target.size() >= sizeof address.sun_path) {
      error_ = "the path is longer than a Unix socket's address can be (" + std::to_string(sizeof address.sun_path - 1) +
               " bytes)";
      return Outcome::refused;
    }
    std::memcpy(address.sun_path, target.c_str(), target.size());
    error = attempt(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  }
  if (fd_ != -1) return Outcome::connected;
  error_ = error == ETIMEDOUT ? "no answer within " + std::to_string(static_cast<int>(seconds)) + " s" : std::strerror(error);
  return error == ENOENT || error == ECONNREFUSED || error == ENOTDIR ? Outcome::absent : Outcome::refused;
}

std::optional<std::string> ScpiClient::ask(const std::string &message, double seconds, bool stoppable) {
  // Once the connection is lost, later calls end here and error_ keeps the reason first recorded.
  if (fd_ == -1 || lost_) return std::nullopt;
  const std::string line = message + "\n";
  for (size_t sent = 0; sent < line.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the process. A partial send continues from where it stopped.
    const ssize_t wrote = send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error_ = std::strerror(errno);
      lost_ = true;
      return std::nullopt;
    }
    sent += static_cast<size_t>(wrote);
  }
  const double deadline = seconds < 0 ? INFINITY : now() + seconds;
  for (;;) {
    // Looks in pending_ before waiting, since one recv() can bring more than a line; what follows
    // the newline stays for the next call.
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string answer = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!answer.empty() && answer.back() == '\r') answer.pop_back();
      return answer;
    }
    if (stoppable && stoprequested()) {
      error_ = "stopped";
      return std::nullopt;
    }
    // A stop request interrupts poll; the tick bounds the wait for one that came just before.
    pollfd entry{fd_, POLLIN, 0};
    const int ready = poll(&entry, 1, pollwait(deadline, stoppable ? 100 : -1));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // poll() also returns 0 when just the 100 ms tick ran out, so only the deadline itself
      // counts as a timeout.
      if (now() < deadline) continue;
      error_ = "no answer within " + std::to_string(static_cast<int>(seconds)) + " s";
      return std::nullopt;
    }
    char buffer[65536];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error_ = got == 0 ? "the connection was closed" : std::strerror(errno);
      lost_ = true;
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace tixor
