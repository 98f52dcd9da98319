/*
 * Starts a worker program, exchanges packets with it over a socket pair, logs what it prints and
 * reports its end once. After spawn(), two waits that renew themselves drive the input: packets go
 * through dispatch() to the events, and output goes through readoutput() to the log. The end has
 * two halves that come in either order, the exit status from reap() and the closed channel from
 * waitchannel(); checkended() reports it when both are there. Handlers hold a share of alive_, so
 * that one that runs after the destructor touches nothing.
 */
#include "instrument/workerprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace service {

WorkerProcess::WorkerProcess(asio::any_io_executor executor, const WorkerCommand &command, Events events, Log log)
    : executor_(executor), command_(command), events_(std::move(events)), log_(std::move(log)), channel_(executor),
      output_(executor) {}

WorkerProcess::~WorkerProcess() {
  *alive_ = false;
  boost::system::error_code ignored;
  channel_.close(ignored);
  output_.close(ignored);
  // activity_ points at idle_ until spawn() has mapped a page, and idle_ must not be unmapped.
  if (activity_ != &idle_) munmap(activity_, sizeof(protocol::Activity));
}

namespace {

// A descriptor moved to 10 or above, close-on-exec, so that the child's dup2 to 1, 2 and 3
// never meets itself.
int high(int fd) {
  // Without the move, a descriptor that happened to be 1 would be overwritten by the output's dup2
  // before it was copied to 3.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

// The page on which a worker says which call it is in (zeroed), mapped to read: its
// descriptor, or -1 with the reason.
int makepage(protocol::Activity *&mapped, std::string &error) {
  const int fd = memfd_create("tixor-worker", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, sizeof(protocol::Activity)) != 0) {
    // The reason is taken before the descriptor is closed, because close may change errno.
    error = std::string("the worker's page: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Shared, so that what the worker writes through its own descriptor shows here. The mapping
  // outlasts both the descriptor and the worker, so the page can still be read after the worker
  // has died.
  void *page = mmap(nullptr, sizeof(protocol::Activity), PROT_READ, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) {
    error = std::string("the worker's page: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  mapped = static_cast<protocol::Activity *>(page);
  return high(fd);
}

}  // namespace

// Called once per object, since it sets activity_, pid_ and both descriptors anew. On failure it
// returns false with the reason in error.
bool WorkerProcess::spawn(std::string &error) {
  const int pagefd = makepage(activity_, error);
  if (pagefd < 0) return false;
  int pair[2], pipe[2];
  // SOCK_SEQPACKET keeps message boundaries: one send is one recv at the other end, so the packets
  // need no framing.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("socketpair: ") + std::strerror(errno);
    ::close(pagefd);
    return false;
  }
  if (pipe2(pipe, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    ::close(pagefd);
    ::close(pair[0]);
    ::close(pair[1]);
    return false;
  }
  const int ours = high(pair[0]), theirs = high(pair[1]), readend = high(pipe[0]), writeend = high(pipe[1]);

  std::vector<std::string> arguments = command_.arguments;
  for (std::string &argument : arguments) {
    // Only an argument that is exactly {fd} is replaced; 3 is where the dup2 below puts the
    // worker's end of the channel.
    if (argument == "{fd}") argument = "3";
  }
  // Both lists point into the strings of the local copies, which must stay unchanged until
  // posix_spawn returns. The worker gets the command's environment alone, not the service's.
  std::vector<char *> argv, envp;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = command_.environment;
  for (std::string &entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child, so everything is in its place at 0 to 4 before the
  // rest is closed. The copies that dup2 makes are not close-on-exec and so reach the worker.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeend, 1);
  posix_spawn_file_actions_adddup2(&actions, writeend, 2);
  posix_spawn_file_actions_adddup2(&actions, theirs, 3);
  posix_spawn_file_actions_adddup2(&actions, pagefd, 4);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);  // no connection or listener leaks in
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A blocked signal mask and ignored signals would pass through exec, so the worker is given an
  // empty mask and the default actions.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // A process group of its own: Ctrl-C on the service's terminal reaches the supervisor,
  // which ends the worker between two calls.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const int result = posix_spawn(&pid_, command_.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(theirs);
  ::close(writeend);
  ::close(pagefd);
  // The child's ends are closed here by now; a copy kept open would hide the worker's end from
  // recv and read. posix_spawn returns its error number, so errno is not used.
  if (result != 0) {
    error = command_.program + ": " + std::strerror(result);
    ::close(ours);
    ::close(readend);
    pid_ = -1;
    return false;
  }
  // readoutput() reads until EAGAIN; on a blocking pipe it would halt the event loop instead.
  fcntl(ours, F_SETFL, O_NONBLOCK);
  fcntl(readend, F_SETFL, O_NONBLOCK);
  channel_.assign(ours);
  output_.assign(readend);
  waitchannel();
  waitoutput();
  return true;
}

// A packet goes out whole or not at all. Any failure, a full buffer included, ends the worker, so
// that a request that was not delivered shows up as the worker's end and not as an answer that
// never comes. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
bool WorkerProcess::sendpacket(const void *data, size_t length) {
  if (!channel_.is_open()) return false;
  // The socket's buffer holds far more than the few requests in flight.
  if (::send(channel_.native_handle(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(length)) {
    return true;
  }
  log_(std::string("cannot send to the worker: ") + std::strerror(errno));
  kill();
  return false;
}

void WorkerProcess::send(const protocol::Request &request, const std::string &payload) {
  if (payload.empty()) {
    sendpacket(&request, sizeof request);
    return;
  }
  // Request and payload must leave in one send, since two sends would arrive as two packets.
  std::string packet(reinterpret_cast<const char *>(&request), sizeof request);
  packet += payload;
  sendpacket(packet.data(), packet.size());
}

void WorkerProcess::stopscan(uint32_t scan) {
  protocol::Stop stop;
  stop.scan = scan;
  sendpacket(&stop, sizeof stop);
}

void WorkerProcess::dispatch(const unsigned char *packet, size_t length) {
  const uint8_t kind = length > 0 ? packet[0] : 0;
  if (kind == protocol::reply && length == sizeof(protocol::Reply)) {
    protocol::Reply reply;
    std::memcpy(&reply, packet, sizeof reply);
    if (events_.reply) events_.reply(reply);
    return;
  }
  if (kind == protocol::readings && length >= sizeof(protocol::Readings)) {
    protocol::Readings header;
    std::memcpy(&header, packet, sizeof header);
    // The length must match the count exactly: a header with count 3 is followed by three readings
    // and nothing more, or the worker is ended below.
    if (length == sizeof header + header.count * sizeof(protocol::Reading)) {
      // The packet's buffer is aligned for them (it is the first byte of a vector's storage).
      if (events_.readings) {
        // The readings lie in packet_, which the next recv overwrites, so the pointer holds only
        // during this call.
        events_.readings(header, reinterpret_cast<const protocol::Reading *>(packet + sizeof header));
      }
      return;
    }
  }
  if (kind == protocol::hello && length == sizeof(protocol::Hello)) {
    protocol::Hello hello;
    std::memcpy(&hello, packet, sizeof hello);
    if (hello.magic == protocol::Hello{}.magic && events_.hello) events_.hello(hello);
    return;
  }
  log_("the worker sent a message of " + std::to_string(length) + " bytes, which it never does; ending it");
  kill();
}

void WorkerProcess::waitchannel() {
  channel_.async_wait(asio::posix::descriptor_base::wait_read, [this, alive = alive_](boost::system::error_code ec) {
    if (!*alive) return;
    if (ec) {
      channelended_ = true;
      checkended();
      return;
    }
    for (;;) {
      const ssize_t got = ::recv(channel_.native_handle(), packet_.data(), packet_.size(), MSG_DONTWAIT);
      // The socket is drained, or the call was interrupted: leave the loop and wait again.
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (got <= 0) {
        // The worker's end is closed: every answer it sent before has been read.
        boost::system::error_code ignored;
        channel_.close(ignored);
        channelended_ = true;
        checkended();
        return;
      }
      dispatch(packet_.data(), static_cast<size_t>(got));
      // An event may have destroyed this object, so the flag is tested before any member is
      // touched.
      if (!*alive || !channel_.is_open()) return;
    }
    waitchannel();
  });
}

void WorkerProcess::waitoutput() {
  output_.async_wait(asio::posix::descriptor_base::wait_read, [this, alive = alive_](boost::system::error_code ec) {
    if (!*alive) return;
    // The end of the output is not needed for checkended(), so an error just stops this wait.
    if (ec) return;
    readoutput();
    if (output_.is_open()) waitoutput();
  });
}

void WorkerProcess::readoutput() {
  if (!output_.is_open()) return;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(output_.native_handle(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      if (!pending_.empty()) log_("worker " + std::to_string(pid_) + ": " + pending_);
      pending_.clear();
      boost::system::error_code ignored;
      output_.close(ignored);
      return;
    }
    kept_.append(buffer, static_cast<size_t>(got));
    pending_.append(buffer, static_cast<size_t>(got));
    // Whole lines are logged and the rest waits: of "ab\ncd", "ab" is logged now and "cd" at its
    // newline or at the end of the pipe.
    for (size_t newline; (newline = pending_.find('\n')) != std::string::npos;) {
      log_("worker " + std::to_string(pid_) + ": " + pending_.substr(0, newline));
      pending_.erase(0, newline + 1);
    }
    // Only the newest 65536 bytes are kept; at 70000, the first 4464 go.
    if (kept_.size() > 65536) kept_.erase(0, kept_.size() - 65536);
  }
}

// Reads what is still in the pipe first, then hands over the kept text and empties it, so a second
// call returns only newer output.
std::string WorkerProcess::takeoutput() {
  readoutput();
  std::string out;
  out.swap(kept_);
  return out;
}

void WorkerProcess::close() {
  // Only the sending side is shut: the worker reads the requests already sent and then end of
  // file, while its answers still arrive here.
  if (channel_.is_open()) ::shutdown(channel_.native_handle(), SHUT_WR);
}

void WorkerProcess::kill() {
  // With a pid of -1, kill would signal every process it may, and a reaped pid may belong to
  // another process by now.
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

void WorkerProcess::reap() {
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  // WNOHANG and the exact pid let this run at any child's exit: if this worker still runs, nothing
  // changes.
  const pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got != pid_) return;
  reaped_ = true;
  status_ = status;
  // Everything it wrote is in the pipe now; what the channel holds is read by its handler.
  readoutput();
  checkended();
}

// The exit can be seen while the last answers are still unread in the channel; reporting it then
// would count answered requests as lost.
void WorkerProcess::checkended() {
  if (!reaped_ || !channelended_ || endreported_) return;
  endreported_ = true;
  readoutput();
  boost::system::error_code ignored;
  channel_.close(ignored);
  // Posted rather than called, because the handler may destroy this object while reap() or a
  // channel handler is still running in it.
  if (events_.ended) asio::post(executor_, [this, alive = alive_] {
      if (*alive && events_.ended) events_.ended();
    });
}

// Meaningful only after reap() has stored the status. An exit with 1 gives "status 1"; SIGKILL
// gives "signal 9" with its name.
std::string WorkerProcess::howended() const {
  if (WIFEXITED(status_)) return "status " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) {
    const int signal = WTERMSIG(status_);
    return "signal " + std::to_string(signal) + " (" + (strsignal(signal) != nullptr ? strsignal(signal) : "?") + ")";
  }
  return "an unknown status";
}

}  // namespace service
