// tixor-servicebench: the service's figures beside their goals, measured in one run. The
// library alone is measured in a child process of this program, driven through a pipe, so
// that its batches and the service's alternate and the ratios compare like with like:
//   1. a one-channel voltage query's round trip, over the Unix socket and over TCP, against
//      ea(0) called in process (goal: at most 1.05x);
//   2. a scan of both inputs at the shortest interval, in readings per second, against
//      ea(0) and ea(1) called in a loop (goal: at least 0.95x);
//   3. 8 and 32 clients querying at once: their total rate against one client's, and the
//      slowest client against its fair share (goals: 0.9x and 0.5x);
//   4. the service's resident memory and descriptors before and after a 100,000-reading
//      scan (goal: flat).
// All four on the simulator (preloaded into the library side and the service's worker);
// the first two once more on real system calls, as root, where /dev/port is a plain file in
// a private mount namespace of a child of this program (tests/support/portfile.h) and ea(0)
// costs more. Nothing fails on a missed goal: the figures are printed, with MISSED beside
// them.
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <vector>

#include "portfile.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

pid_t servicepid = -1;  // ended with the benchmark, whatever the way out

[[noreturn]] void die(const std::string &message) {
  if (servicepid > 0) kill(servicepid, SIGTERM);
  std::fprintf(stderr, "tixor-servicebench: %s\n", message.c_str());
  std::exit(1);
}

// --- The library alone, in a child with the simulator preloaded -------------------------

int libraryside(int in, int out) {
  void *library = dlopen(LXTIXOR_PATH, RTLD_NOW);
  if (library == nullptr) die(std::string("cannot load the library: ") + dlerror());
  typedef int(__attribute__((stdcall)) * Ea)(int);  // one argument, left to right: stdcall
  const auto ea = reinterpret_cast<Ea>(dlsym(library, "ea"));
  char command[64];
  for (;;) {
    const ssize_t got = read(in, command, sizeof command - 1);
    if (got <= 0) return 0;
    command[got] = '\0';
    unsigned count = 0;
    int both = 0;
    std::sscanf(command, "%u %d", &count, &both);
    const auto start = Clock::now();
    for (unsigned i = 0; i < count; ++i) {
      ea(0);
      if (both != 0) ea(1);
    }
    const double elapsed = seconds(Clock::now() - start);
    const int length = std::snprintf(command, sizeof command, "%.9f\n", elapsed);
    if (write(out, command, static_cast<size_t>(length)) != length) return 1;
  }
}

struct Library {
  pid_t pid;
  int to, from;
  // Seconds for `count` calls of ea(0) (followed by ea(1) with `both`).
  double time(unsigned count, bool both) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%u %d", count, both ? 1 : 0);
    if (write(to, text, static_cast<size_t>(length)) != length) die("the library side is gone");
    const ssize_t got = read(from, text, sizeof text - 1);
    if (got <= 0) die("the library side is gone");
    text[got] = '\0';
    return std::atof(text);
  }
};

Library startlibrary(bool simulated) {
  int down[2], up[2];
  if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) die("pipe");  // the child keeps only 3 and 4
  const pid_t pid = fork();
  if (pid == 0) {
    // Onto 3 and 4, kept across exec (dup2 onto the same number would keep close-on-exec).
    const int in = fcntl(down[0], F_DUPFD, 10), out = fcntl(up[1], F_DUPFD, 10);
    dup2(in, 3);
    dup2(out, 4);
    if (simulated) {
      setenv("LD_PRELOAD", TIXORSIM_PATH, 1);
      setenv("TIXOR_SIM_CH0", "512", 1);
    } else {
      unsetenv("LD_PRELOAD");
    }
    execl("/proc/self/exe", "tixor-servicebench", "--library-side", nullptr);
    _exit(127);
  }
  close(down[0]);
  close(up[1]);
  return {pid, down[1], up[0]};
}

// --- The service ------------------------------------------------------------------------

struct Service {
  pid_t pid = -1;
  std::string folder, socket;
  int port = 0;
};

Service startservice(const std::string &tixor, bool simulated) {
  Service service;
  char folder[] = "/tmp/tixor-servicebench-XXXXXX";
  if (mkdtemp(folder) == nullptr) die("mkdtemp");
  service.folder = folder;
  service.socket = service.folder + "/tixor.sock";
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) die("pipe");
  service.pid = fork();
  if (service.pid == 0) {
    dup2(ready[1], 3);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    unsetenv("LD_PRELOAD");
    // The interface's lock (taken on real system calls) in the benchmark's own folder.
    setenv("TIXOR_LOCK_FILE", (service.folder + "/tixor.lock").c_str(), 1);
    if (simulated) {
      execl(tixor.c_str(), "tixor", "--sim", "--ch0", "512", "--ch1", "100", "serve", "--socket", service.socket.c_str(),
            "--listen", "127.0.0.1:0", "--no-http", "--ready-fd", "3", "--scan-buffer", "200000", nullptr);
    } else {
      execl(tixor.c_str(), "tixor", "serve", "--socket", service.socket.c_str(), "--listen", "127.0.0.1:0", "--no-http",
            "--ready-fd", "3", "--scan-buffer", "200000", nullptr);
    }
    _exit(127);
  }
  close(ready[1]);
  servicepid = service.pid;
  std::string text;
  char buffer[512];
  pollfd wait{ready[0], POLLIN, 0};
  while (text.find("ready\n") == std::string::npos) {
    if (poll(&wait, 1, 30000) != 1) die("the service did not get ready");
    const ssize_t got = read(ready[0], buffer, sizeof buffer);
    if (got <= 0) die("the service did not get ready");
    text.append(buffer, static_cast<size_t>(got));
  }
  close(ready[0]);
  const size_t tcp = text.find("tcp 127.0.0.1:");
  if (tcp == std::string::npos) die("the service listens on no TCP port");
  service.port = std::atoi(text.c_str() + tcp + 14);
  return service;
}

class Client {
 public:
  Client(const Service &service, bool tcp) {
    if (tcp) {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(service.port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) die("connect over TCP");
    } else {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, service.socket.c_str(), sizeof address.sun_path - 1);
      if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) die("connect to the Unix socket");
    }
  }
  ~Client() { close(fd_); }
  void send(const std::string &message) {
    const std::string line = message + "\n";
    if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) die("write to the service");
  }
  std::string line() {
    for (;;) {
      const size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string out = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return out;
      }
      char buffer[65536];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) die("the service closed the connection");
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }
  std::string query(const std::string &message) {
    send(message);
    return line();
  }

 private:
  int fd_;
  std::string pending_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

size_t countreadings(const std::string &text) { return text.empty() ? 0 : (std::count(text.begin(), text.end(), ',') + 1) / 3; }

long rss(pid_t pid) {
  FILE *status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  long kb = -1;
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
  }
  if (status != nullptr) std::fclose(status);
  return kb;
}

int descriptors(pid_t pid) {
  DIR *folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  int count = 0;
  while (folder != nullptr && readdir(folder) != nullptr) ++count;
  if (folder != nullptr) closedir(folder);
  return count - 2;
}

pid_t workerof(pid_t pid) {
  FILE *children = std::fopen(("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children").c_str(), "r");
  int worker = -1;
  if (children != nullptr) {
    if (std::fscanf(children, "%d", &worker) != 1) worker = -1;
    std::fclose(children);
  }
  return worker;
}

const char *verdict(bool met) { return met ? "met" : "MISSED"; }

// The library's calls are made on one CPU on both sides, the same for the library alone and
// for the service's worker: the CPUs of a shared VM differ (here ea(0) takes 190 or 300 us
// depending on the CPU), and the two must not be compared across them. The supervisor and
// the clients run on the other CPUs.
void pin(pid_t pid, int cpu, bool only) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (only) {
    CPU_SET(cpu, &set);
  } else {
    sched_getaffinity(0, sizeof set, &set);
    CPU_CLR(cpu, &set);
  }
  if (pid > 0) sched_setaffinity(pid, sizeof set, &set);
}

// The last CPU this process may use.
int librarycpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  int last = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) last = cpu;
  }
  return last;
}

struct Settings {
  std::string tixor;
  unsigned rounds = 61;
  bool quick = false;
  int cpu = 0;  // where the library's calls are made
};

void heading() { std::printf("%-52s %12s %12s %8s %6s  %s\n", "figure", "service", "library", "ratio", "goal", ""); }

// 1. Round trips of a one-channel query, against ea(0).
void roundtrips(const Settings &settings, const Service &service, Library &library, const std::string &side) {
  const unsigned batch = settings.quick ? 20 : 50;
  for (const bool tcp : {false, true}) {
    Client client(service, tcp);
    client.query("MEAS:VOLT? (@0)");
    std::vector<double> ratios, servicetimes, librarytimes;
    for (unsigned round = 0; round < settings.rounds; ++round) {
      const auto start = Clock::now();
      for (unsigned i = 0; i < batch; ++i) client.query("MEAS:VOLT? (@0)");
      const double servicetime = seconds(Clock::now() - start) / batch;
      const double librarytime = library.time(batch, false) / batch;
      servicetimes.push_back(servicetime);
      librarytimes.push_back(librarytime);
      ratios.push_back(servicetime / librarytime);
    }
    const double ratio = median(ratios);
    const std::string figure = std::string("MEAS:VOLT? (@0) round trip, ") + (tcp ? "loopback TCP" : "Unix socket") + side;
    std::printf("%-52s %9.1f us %9.1f us %8.3f %6s  %s\n", figure.c_str(), median(servicetimes) * 1e6,
                median(librarytimes) * 1e6, ratio, "<=1.05", verdict(ratio <= 1.05));
  }
}

// 2. A scan of both inputs at the shortest interval, against ea(0) and ea(1) in a loop.
void scanrate(const Settings &settings, const Service &service, Library &library, const std::string &side) {
  Client client(service, false);
  const unsigned sweeps = settings.quick ? 200 : 2000;
  std::vector<double> ratios, rates, libraryrates;
  for (unsigned round = 0; round < std::max(3u, settings.rounds / 3); ++round) {
    client.send("*RST;CONF:VOLT (@0,1);TRIG:SOUR IMM;TRIG:COUN " + std::to_string(sweeps) + ";INIT");
    const auto start = Clock::now();
    size_t got = 0;
    while (got < 2 * sweeps) got += countreadings(client.query("DATA:REM? 1000,WAIT"));
    const double rate = static_cast<double>(got) / seconds(Clock::now() - start);
    const double libraryrate = 2.0 * sweeps / library.time(sweeps, true);
    rates.push_back(rate);
    libraryrates.push_back(libraryrate);
    ratios.push_back(rate / libraryrate);
  }
  const double ratio = median(ratios);
  const std::string figure = "scan of (@0,1) at the shortest interval" + side;
  std::printf("%-52s %10.0f/s %10.0f/s %8.3f %6s  %s\n", figure.c_str(), median(rates), median(libraryrates), ratio,
              ">=0.95", verdict(ratio >= 0.95));
}

// 3. Many clients at once, against one.
void manyclients(const Settings &settings, const Service &service) {
  const double window = settings.quick ? 0.3 : 2.0;
  auto rates = [&](unsigned clients) {
    std::vector<std::unique_ptr<Client>> connections;
    for (unsigned i = 0; i < clients; ++i) connections.push_back(std::make_unique<Client>(service, i % 2 == 1));
    std::vector<unsigned long> counts(clients, 0);
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        while (!stop) {
          connections[i]->query("MEAS:VOLT? (@0)");
          ++counts[i];
        }
      });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    stop = true;
    for (std::thread &thread : threads) thread.join();
    std::vector<double> out;
    for (unsigned long count : counts) out.push_back(static_cast<double>(count) / window);
    return out;
  };
  const std::vector<double> one = rates(1);
  std::printf("%-52s %10.0f/s\n", "one client's queries", one[0]);
  for (const unsigned clients : {8u, 32u}) {
    const std::vector<double> each = rates(clients);
    double total = 0;
    for (double rate : each) total += rate;
    const double slowest = *std::min_element(each.begin(), each.end());
    const double share = total / clients;
    std::printf("%-52s %10.0f/s %12s %8.3f %6s  %s\n", (std::to_string(clients) + " clients at once, in all").c_str(), total,
                "", total / one[0], ">=0.9", verdict(total / one[0] >= 0.9));
    std::printf("%-52s %10.0f/s %12s %8.3f %6s  %s\n",
                (std::to_string(clients) + " clients: the slowest, against its share").c_str(), slowest, "",
                slowest / share, ">=0.5", verdict(slowest / share >= 0.5));
  }
}

// 4. Memory and descriptors across a 100,000-reading scan.
void flatness(const Settings &settings, const Service &service) {
  Client client(service, false);
  // The clients before are gone once the service has seen them close.
  for (int previous = -1, tries = 0; tries < 100; ++tries) {
    const int now = descriptors(service.pid);
    if (now == previous) break;
    previous = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const pid_t worker = workerof(service.pid);
  const long rssbefore = rss(service.pid), workerbefore = rss(worker);
  const int fdsbefore = descriptors(service.pid);
  const unsigned readings = settings.quick ? 4000 : 100000;
  client.send("*RST;CONF:VOLT (@0,1);TRIG:COUN " + std::to_string(readings / 2) + ";INIT");
  size_t got = 0;
  while (got < readings) got += countreadings(client.query("DATA:REM? 5000,WAIT"));
  client.query("*OPC?");
  const long rssafter = rss(service.pid), workerafter = rss(worker);
  const int fdsafter = descriptors(service.pid);
  std::printf("%-52s %7ld kB -> %ld kB (worker %ld kB -> %ld kB) %6s  %s\n",
              (std::to_string(readings) + "-reading scan: resident memory").c_str(), rssbefore, rssafter, workerbefore,
              workerafter, "flat", verdict(rssafter - rssbefore < 1024 && workerafter - workerbefore < 256));
  std::printf("%-52s %7d -> %d %27s  %s\n", (std::to_string(readings) + "-reading scan: descriptors").c_str(), fdsbefore,
              fdsafter, "flat", verdict(fdsafter == fdsbefore));
}

// The library alone and the service, on the simulator or on real system calls, their calls
// on one CPU and everything else on the others.
std::pair<Library, Service> startsides(const Settings &settings, bool simulated) {
  Library library = startlibrary(simulated);
  Service service = startservice(settings.tixor, simulated);
  pin(library.pid, settings.cpu, true);
  pin(workerof(service.pid), settings.cpu, true);
  pin(service.pid, settings.cpu, false);
  pin(0, settings.cpu, false);
  return {library, service};
}

void stop(Service &service, Library &library) {
  kill(service.pid, SIGTERM);
  waitpid(service.pid, nullptr, 0);
  servicepid = -1;
  unlink((service.folder + "/tixor.lock").c_str());
  rmdir(service.folder.c_str());
  close(library.to);
  waitpid(library.pid, nullptr, 0);
}

// The first two figures on real system calls, in a child with a private /dev/port (and a
// /dev/null beside it, which the service gives its worker as standard input).
void realside(const Settings &settings) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    std::string why = portfile::makeprivateport();
    if (why.empty() && mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0) why = std::string("/dev/null: ") + std::strerror(errno);
    if (!why.empty()) {
      std::printf("\non real system calls: not measured (%s)\n", why.c_str());
      std::exit(0);
    }
    auto [library, service] = startsides(settings, false);
    std::printf("\n");
    roundtrips(settings, service, library, " (real)");
    scanrate(settings, service, library, " (real)");
    stop(service, library);
    std::fflush(stdout);
    std::exit(0);
  }
  waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char **argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--library-side") return libraryside(3, 4);
    if (option == "--tixor" && i + 1 < argc) {
      settings.tixor = argv[++i];
    } else if (option == "--quick") {
      settings.quick = true;
      settings.rounds = 3;
    } else {
      std::fprintf(stderr, "usage: tixor-servicebench --tixor PATH [--quick]\n");
      return 64;
    }
  }
  if (settings.tixor.empty()) settings.tixor = TIXOR_PATH;
  settings.cpu = librarycpu();
  signal(SIGPIPE, SIG_IGN);
  std::printf("tixor serve against the library alone: on the simulator, then on real system calls (each ratio the\n"
              "median of %u interleaved rounds)\n\n", settings.rounds);
  heading();
  {
    auto [library, service] = startsides(settings, true);
    roundtrips(settings, service, library, "");
    scanrate(settings, service, library, "");
    manyclients(settings, service);
    flatness(settings, service);
    stop(service, library);
  }
  realside(settings);
  return 0;
}
