#include "serve.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "instrument/instrument.h"
#include "server/listeners.h"
#include "server/server.h"

namespace service {

std::string defaultsocket() {
  if (geteuid() == 0) return "/run/tixor/tixor.sock";
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' ? std::string(runtime) + "/tixor.sock" : std::string();
}

namespace {

void log(const std::string &text) {
  const std::string line = "tixor serve: " + text + "\n";
  (void)!write(2, line.data(), line.size());
}

void announce(int fd, const std::vector<Listener> &listeners) {
  std::string text;
  for (const Listener &listener : listeners) {
    text += listener.family == AF_UNIX ? "unix " + listener.path + "\n" : "tcp " + listener.name + "\n";
  }
  text += "ready\n";
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

}  // namespace

int serve(const Options &options) {
  // Peers that go away show as errors of the writes, never as a signal.
  signal(SIGPIPE, SIG_IGN);
  ServerSettings settings;
  settings.maxconnections = options.maxconnections;
  settings.scanbuffer = options.scanbuffer;
  settings.sendtimeout = std::chrono::milliseconds(static_cast<long>(options.sendtimeout * 1000));
  for (const std::string &text : options.allow) {
    std::string error;
    const std::optional<Prefix> prefix = parseprefix(text, error);
    if (!prefix) {
      log(error);
      return 2;
    }
    settings.allow.push_back(*prefix);
  }
  std::vector<Listener> listeners;
  std::string error;
  if (!openlisteners(options, listeners, error)) {
    log(error);
    return 1;
  }

  asio::io_context io(1);
  InstrumentSettings instrumentsettings;
  instrumentsettings.worker = options.worker;
  Instrument instrument(io, instrumentsettings, log);
  Server server(io, instrument, listeners, settings, log);

  asio::signal_set children(io, SIGCHLD);
  std::function<void()> watchchildren = [&] {
    children.async_wait([&](boost::system::error_code ec, int) {
      if (ec) return;
      instrument.childexited();
      watchchildren();
    });
  };
  watchchildren();

  bool stopping = false;
  asio::signal_set stops(io, SIGTERM, SIGINT, SIGHUP);
  std::function<void()> watchstops = [&] {
    stops.async_wait([&](boost::system::error_code ec, int signal) {
      if (ec) return;
      if (signal == SIGHUP) {
        log("SIGHUP: the service has nothing to reload and goes on");
        watchstops();
        return;
      }
      if (stopping) return;
      stopping = true;
      log(std::string("stopping (") + sigabbrev_np(signal) + ")");
      server.stop();
      instrument.stop([&] {
        children.cancel();
        stops.cancel();
        io.stop();
      });
    });
  };
  watchstops();

  instrument.start();
  server.start();
  for (const Listener &listener : listeners) log("listening on " + listener.name);
  if (options.readyfd >= 0) announce(options.readyfd, listeners);
  io.run();
  removesockets(listeners);
  log("stopped");
  return 0;
}

}  // namespace service
