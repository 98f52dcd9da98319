// One worker process, seen from the supervisor: started from the program and arguments
// given (tixor itself, re-executed with its hidden worker option), with the request channel
// on descriptor 3, the shared page that says which call it is in on descriptor 4, and its
// standard output and error on a pipe. Everything it writes there
// (the library's failure reports above all) is logged line by line and kept for the error
// that the end of the worker causes. The worker has ended once its channel is closed and the
// process is reaped; then `ended` runs, once.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "async/asio.h"
#include "instrument/scheduler.h"
#include "log.h"
#include "worker/protocol.h"

namespace service {

struct WorkerCommand {
  std::string program;                    // "/proc/self/exe"
  std::vector<std::string> arguments;     // argv, argv[0] included; "{fd}" stands for the channel
  std::vector<std::string> environment;   // NAME=VALUE, all of it
};

class WorkerProcess : public Link {
 public:
  struct Events {
    std::function<void(const protocol::Hello &)> hello;
    std::function<void(const protocol::Reply &)> reply;
    // A batch of a scan's readings; `readings` holds header.count of them.
    std::function<void(const protocol::Readings &header, const protocol::Reading *readings)> readings;
    std::function<void()> ended;
  };

  WorkerProcess(asio::any_io_executor executor, const WorkerCommand &command, Events events, Log log);
  ~WorkerProcess() override;

  // Starts the process; false with the reason when it cannot.
  bool spawn(std::string &error);
  void send(const protocol::Request &request, const std::string &payload) override;
  // Ends a scan in the worker before its next reading.
  void stopscan(uint32_t scan);
  // The call the worker is in, as it says on the shared page (after its end too).
  const protocol::Activity &activity() const { return *activity_; }
  // Closes the channel: the worker finishes the call it is in and ends.
  void close();
  void kill();
  // waitpid for this worker, when a SIGCHLD arrives.
  void reap();

  pid_t pid() const { return pid_; }
  // What the worker wrote since the last call, as text.
  std::string takeoutput();
  // How the process ended: "status 1", "signal 9 (Killed)".
  std::string howended() const;

 private:
  void waitchannel();
  void waitoutput();
  void readoutput();
  void checkended();
  bool sendpacket(const void *data, size_t length);
  void dispatch(const unsigned char *packet, size_t length);

  asio::any_io_executor executor_;
  WorkerCommand command_;
  Events events_;
  Log log_;
  asio::posix::stream_descriptor channel_;
  asio::posix::stream_descriptor output_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false, channelended_ = false, endreported_ = false;
  std::string pending_;  // output not yet logged (no newline yet)
  std::string kept_;     // output since the last takeoutput()
  protocol::Activity idle_;  // what activity() shows before the page is mapped
  protocol::Activity *activity_ = &idle_;
  std::vector<unsigned char> packet_ = std::vector<unsigned char>(protocol::largestpacket);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace service
