/*
 * Sets the service up in a fixed order and runs its event loop until a stop signal. Options are
 * checked first, then the sockets are gathered, root's rights are given up if asked, and only then
 * are the instrument, the servers and the recorder built on one io_context. All of them, and the
 * signal handlers that refer to them, are locals of serve() and stay alive while the loop runs. A
 * failure before the loop is logged and returned as 2 for a bad --allow, user or group, otherwise
 * as 1.
 */
#include "serve.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "async/spin.h"
#include "commands/about.h"
#include "http/webserver.h"
#include "instrument/instrument.h"
#include "recording/recorder.h"
#include "server/listeners.h"
#include "server/server.h"
#include "system/activation.h"
#include "system/notify.h"
#include "system/privileges.h"
#include "system/socketfolder.h"

namespace service {

namespace {

void log(const std::string &text) {
  // The line is built first and written in one call, so that other writers to the same stream are
  // less likely to break into it.
  const std::string line = "tixor serve: " + text + "\n";
  (void)!write(2, line.data(), line.size());
}

void announce(int fd, const std::vector<Listener> &listeners) {
  std::string text;
  for (const Listener &listener : listeners) {
    // substr(5) drops the length of "unix:", so "unix:/run/a" is announced as "unix /run/a".
    text += listener.http                ? "http " + listener.name + "\n"
            : listener.family == AF_UNIX ? "unix " + listener.name.substr(5) + "\n"
                                         : "tcp " + listener.name + "\n";
  }
  text += "ready\n";
  (void)!write(fd, text.data(), text.size());
  // Closing the descriptor gives a reader of a pipe its end of file after "ready".
  close(fd);
}

void notify(const std::string &state) {
  std::string error;
  // A failed notification is logged and the service goes on.
  if (!notifymanager(state, error)) log(error);
}

}  // namespace

int serve(const Options &options) {
  // Peers that go away show as errors of the writes, never as a signal.
  signal(SIGPIPE, SIG_IGN);
  ServerSettings settings;
  settings.maxconnections = options.maxconnections;
  settings.scanbuffer = options.scanbuffer;
  // Multiplied before the cut to whole numbers, so 0.25 seconds become 250 ms and not 0.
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
  std::string error;
  Activation activation;
  if (!activation.read(error)) {
    log(error);
    return 1;
  }
  Identity identity;
  const bool switching = !options.user.empty();
  if (switching && geteuid() != 0) {
    log("--user needs the service started as root (it runs as UID " + std::to_string(geteuid()) +
        "); under systemd the unit's User= does it");
    return 1;
  }
  // The account is looked up before any socket is opened, because the socket's folder and later
  // the sockets are prepared for it.
  if (switching && !findidentity(options.user, options.group, identity, error)) {
    log(error);
    return 2;
  }
  if (!preparesocketfolder(options.socket, switching ? &identity : nullptr, error)) {
    log(error);
    return 1;
  }
  // The listening sockets: those handed in by name, then those of the options. Every
  // listener of the service takes its own names here, before the check that none is left.
  std::vector<Listener> listeners;
  bool adopted = adoptlisteners(activation.take("scpi"), listeners, error);
  // Marks where the web page's sockets begin: with two "scpi" sockets first is 2, and the loop
  // below marks those from index 2 on. It must run before openlisteners() adds the sockets of the
  // options.
  const size_t first = listeners.size();
  // If the first adoption failed, the second is not tried and its error text stays as it is.
  adopted = adopted && adoptlisteners(activation.take("http"), listeners, error);
  for (size_t i = first; i < listeners.size(); ++i) listeners[i].http = true;  // the web page's
  if (!adopted || !openlisteners(options, listeners, error)) {
    log(error);
    return 1;
  }
  if (!activation.rest().empty()) {
    log("a socket handed in is named '" + activation.rest().front().name +
        "', which this service does not know (FileDescriptorName=scpi for the instrument, http for its web page)");
    return 1;
  }
  if (switching) {
    // The sockets are handed over while the process is still root. If that fails, the identity is
    // not changed at all.
    if (!handsocketsto(listeners, identity, !options.socketgroup.empty(), error) || !becomeidentity(identity, error)) {
      log(error);
      removesockets(listeners);
      return 1;
    }
    log("running as " + options.user + " with CAP_SYS_RAWIO alone");
  } else if (geteuid() == 0) {
    log("running as root: --user NAME would leave the service CAP_SYS_RAWIO alone");
  }

  // The hint 1 tells Asio that a single thread runs this context; the handlers below share their
  // state without locks.
  asio::io_context io(1);
  InstrumentSettings instrumentsettings;
  instrumentsettings.worker = options.worker;
  // Works on the worker's settings copied from the options, which stay unchanged.
  std::erase_if(instrumentsettings.worker.environment, managervariable);
  Instrument instrument(io, instrumentsettings, log);
  // What each listener is called where people read it: the web page's by its URL.
  std::vector<std::string> addresses;
  // addresses runs parallel to listeners: the same index is used for both when they are logged
  // below.
  for (const Listener &listener : listeners) addresses.push_back(listener.http ? "http://" + listener.name + "/" : listener.name);
  publishaddresses(addresses);
  Server server(io, instrument, listeners, settings, log);
  Recorder recorder(io, instrument, log);
  WebServer web(io, instrument, listeners, settings, log);

  asio::signal_set children(io, SIGCHLD);
  // A wait reports one signal only, so the handler calls this function again to wait for the next.
  // It is a named std::function because a lambda cannot refer to itself by its own name.
  std::function<void()> watchchildren = [&] {
    children.async_wait([&](boost::system::error_code ec, int) {
      // Set when the stop handler cancels the wait; returning without a new wait ends the chain.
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
        // Only SIGHUP waits again. After SIGTERM or SIGINT no wait is pending, so a second one is
        // caught but neither restarts the stop nor kills the process.
        watchstops();
        return;
      }
      if (stopping) return;
      stopping = true;
      log(std::string("stopping (") + sigabbrev_np(signal) + ")");
      notify("STOPPING=1");
      // The users of the instrument stop before it does. The loop keeps running until the
      // instrument calls back, and only then is it stopped, which lets Spin::run() return.
      server.stop();
      web.stop();
      recorder.stop();
      instrument.stop([&] {
        children.cancel();
        stops.cancel();
        io.stop();
      });
    });
  };
  watchstops();

  // Both signal watches are set by now, so a worker that ends at once is still noticed.
  instrument.start();
  server.start();
  web.start();
  std::string names;
  for (size_t i = 0; i < listeners.size(); ++i) {
    log((listeners[i].http ? "the web page on " : "listening on ") + addresses[i]);
    names += (names.empty() ? "" : ", ") + addresses[i];
  }
  // Readiness is reported only after all parts have started; a negative readyfd means that nobody
  // asked for the list.
  if (options.readyfd >= 0) announce(options.readyfd, listeners);
  notify("READY=1\nSTATUS=serving on " + names);
  Spin::run(io);
  removesockets(listeners);
  log("stopped");
  return 0;
}

}  // namespace service
