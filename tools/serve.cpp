// tixor serve: the interface as a lab instrument (the service itself is in service/).
// With the hidden --worker-fd option, this is the service's worker: the one process that
// loads the library.
#include <unistd.h>

#include <cstdlib>

#include "serve.h"
#include "system/activation.h"
#include "tixor.h"
#include "worker/worker.h"

extern char **environ;

namespace tixor {

namespace {

int serve(Invocation &invocation) {
  if (invocation.has("--worker-fd")) {
    const int fd = static_cast<int>(invocation.whole("--worker-fd", 3, 3, 1023));
    return service::runworker(fd, invocation.librarypath(), diagnosedevice);
  }
  if (!invocation.operands.empty()) throw UsageError("serve takes no operands");
  service::Options options;
  // Sockets handed in by systemd replace the default ones; those of --socket and --listen
  // are opened beside them.
  const bool activated = service::socketactivated();
  if (invocation.has("--socket")) {
    options.socket = invocation.options.at("--socket");
  } else if (!activated) {
    options.socket = service::defaultsocket();
    if (options.socket.empty()) throw UsageError("there is no XDG_RUNTIME_DIR for the default socket: give --socket PATH");
  }
  options.listen = invocation.has("--listen") ? invocation.list("--listen")
                   : activated                ? std::vector<std::string>{}
                                              : std::vector<std::string>{"127.0.0.1:5025"};
  if (invocation.has("--group") && !invocation.has("--user")) throw UsageError("--group goes with --user");
  if (invocation.has("--user")) options.user = invocation.options.at("--user");
  if (invocation.has("--group")) options.group = invocation.options.at("--group");
  if (invocation.has("--no-http") && invocation.has("--http")) throw UsageError("--http and --no-http contradict each other");
  // Under socket activation the web page's socket is handed in too (named http), or there is none.
  options.http = invocation.has("--http")                   ? invocation.list("--http")
                 : activated || invocation.has("--no-http") ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"127.0.0.1:5080"};
  if (invocation.has("--socket-mode")) {
    const std::string &text = invocation.options.at("--socket-mode");
    char *end = nullptr;
    const unsigned long mode = std::strtoul(text.c_str(), &end, 8);
    if (text.empty() || *end != '\0' || mode > 0777) throw UsageError("--socket-mode expects an octal mode such as 0660, not '" + text + "'");
    options.socketmode = static_cast<unsigned>(mode);
  }
  if (invocation.has("--socket-group")) options.socketgroup = invocation.options.at("--socket-group");
  options.allow = invocation.list("--allow");
  options.maxconnections =
      static_cast<size_t>(invocation.whole("--max-connections", static_cast<long>(options.maxconnections), 1, 4096));
  options.scanbuffer = static_cast<size_t>(invocation.whole("--scan-buffer", static_cast<long>(options.scanbuffer), 1, 10000000));
  options.sendtimeout = invocation.seconds("--send-timeout", options.sendtimeout);
  options.readyfd = static_cast<int>(invocation.whole("--ready-fd", -1, 0, 1023));
  options.worker.program = "/proc/self/exe";
  options.worker.arguments = {"tixor", "serve", "--worker-fd", "{fd}"};
  if (invocation.has("--library")) {
    options.worker.arguments.push_back("--library");
    options.worker.arguments.push_back(invocation.librarypath());
  }
  // The worker's environment is the service's own: with the simulator preloaded under --sim,
  // and the inputs that --ch0 and --ch1 set (main.cpp).
  if (invocation.has("--sim") && preloadsimulator().empty()) {
    throw std::runtime_error("the simulator libtixorsim.so is neither beside tixor nor installed");
  }
  for (char **entry = environ; *entry != nullptr; ++entry) options.worker.environment.push_back(*entry);
  // The supervisor holds the interface for the service's whole life, from before its first
  // worker starts: a second service, or a tixor command, is refused and told who holds it.
  // The workers take no lock of their own (the lock's descriptor is not passed on to them).
  invocation.claiminterface();
  return service::serve(options);
}

}  // namespace

extern const Command servecommand = {
    "serve", "[--socket PATH] [--listen ADDR:PORT] [--http ADDR:PORT] [--allow CIDR] [OPTIONS]",
    "run the interface as a lab instrument: SCPI over TCP and a Unix socket, and a web page",
    "Owns the interface for every client: one worker process loads the library and makes its\n"
    "calls one at a time; the service keeps the sockets, the connections and the relays' record,\n"
    "and starts a new worker when one ends (a port failure ends the library's process).\n"
    "Clients speak SCPI, one message per line: PyVISA (TCPIP::HOST::5025::SOCKET), lxi scpi -r,\n"
    "socat. The commands are in the README, section \"The interface as an instrument\".\n"
    "The default socket is /run/tixor/tixor.sock as root, $XDG_RUNTIME_DIR/tixor.sock otherwise;\n"
    "the default TCP address 127.0.0.1:5025. With --sim only the worker gets the simulator.\n"
    "The web page (live chart, relays, actions, recording) is on http://127.0.0.1:5080/ by default.\n"
    "SIGTERM and SIGINT stop the service: scans stop, the worker ends after its current call,\n"
    "the Unix socket is removed, the relays stay as they are. SIGHUP is logged and ignored.\n"
    "Started by systemd (tixor.socket), it takes its sockets from LISTEN_FDS (named scpi, and\n"
    "http for the web page) in place of the default ones and reports READY=1 and STOPPING=1 to\n"
    "NOTIFY_SOCKET.\n",
    {{"socket", 0, "PATH", "the Unix socket"},
     {"socket-mode", 0, "MODE", "its permissions, octal (default 0660)"},
     {"socket-group", 0, "GROUP", "its group (default the service's own)"},
     {"listen", 0, "ADDR:PORT", "TCP on this address, IPv4 or [IPv6], instead of 127.0.0.1:5025 (repeatable; port 0: any)", false, true},
     {"allow", 0, "CIDR", "let in only TCP peers within this prefix, SCPI's and the web page's (repeatable; default: every peer)", false, true},
     {"http", 0, "ADDR:PORT", "the web page on this address instead of 127.0.0.1:5080 (repeatable; port 0: any)", false, true},
     {"no-http", 0, nullptr, "serve no web page"},
     {"max-connections", 0, "N", "connections at once (default 256); past it, refused with an error"},
     {"scan-buffer", 0, "N", "readings a connection's scan buffer holds (default 100000)"},
     {"send-timeout", 0, "S", "drop a client that leaves a response unread this long (default 10)"},
     {"ready-fd", 0, "FD", "once listening, write \"unix PATH\", \"tcp ADDR:PORT\", \"http ADDR:PORT\" and \"ready\" to FD"},
     {"user", 0, "USER", "as root: once listening, run as USER, with CAP_SYS_RAWIO alone"},
     {"group", 0, "GROUP", "with --user: run as GROUP, not USER's own group"},
     {"worker-fd", 0, "FD", nullptr}},
    serve,
    true};

}  // namespace tixor
