// tixor-recordbench: how close tixor record comes, at its shortest interval, to the rate that
// the library itself allows: ea(0) then ea(1) in a loop, the pair of reads that every sample
// of a recording makes. Both run on the simulator, in alternating rounds of the same length,
// so that a busy machine slows both alike; the median of the per-round ratios is printed.
// A ratio below the goal is reported, never an error: times are the machine's as much as ours.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr double goal = 0.95;

[[noreturn]] void fail(const std::string &message) {
  std::fprintf(stderr, "tixor-recordbench: %s\n", message.c_str());
  std::exit(1);
}

// The loop itself, in a process that has the simulator preloaded: pairs of reads per second.
int loop(double seconds) {
  void *library = dlopen(LXTIXOR_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) fail(dlerror());
  using Read = int(__attribute__((stdcall)) *)(int);  // left-to-right, one argument
  const auto ea = reinterpret_cast<Read>(dlsym(library, "ea"));
  if (ea == nullptr) fail("no export ea");
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  long pairs = 0;
  double elapsed = 0;
  do {
    ea(0);
    ea(1);
    ++pairs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  std::printf("%.6f\n", static_cast<double>(pairs) / elapsed);
  return 0;
}

// Runs a program with the environment of this one less the simulator's settings (and, for
// the loop, the simulator preloaded); returns its standard output. Its messages go to the file
// `messages`, shown only when it fails.
std::string run(const std::vector<std::string> &arguments, bool preload, const std::string &messages) {
  int output[2];
  if (pipe(output) != 0) fail(std::string("pipe: ") + std::strerror(errno));
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    if (std::freopen(messages.c_str(), "w", stderr) == nullptr) _exit(127);
    std::vector<std::string> names;
    for (char **entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "TIXOR_SIM_", 10) == 0) names.emplace_back(*entry, std::strchr(*entry, '=') - *entry);
    }
    for (const std::string &name : names) unsetenv(name.c_str());
    if (preload) {
      setenv("LD_PRELOAD", TIXORSIM_PATH, 1);
    } else {
      unsetenv("LD_PRELOAD");
    }
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
  }
  close(output[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t length; (length = read(output[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(length));
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream said(messages);
    fail(arguments[0] + " failed: " + std::string(std::istreambuf_iterator<char>(said), {}));
  }
  return out;
}

// tixor record at the shortest interval into a scratch file: samples per second, from the
// rows it wrote and the time of the last one.
double record(double seconds, const std::string &folder) {
  const std::string csv = folder + "/recording.csv";
  char duration[32];
  std::snprintf(duration, sizeof duration, "%g", seconds);
  run({TIXOR_PATH, "--sim", "record", "--duration", duration, "--interval", "0.000001", "-o", csv}, false,
      folder + "/messages");
  std::ifstream file(csv);
  std::string line, last;
  long rows = -1;  // the header
  while (std::getline(file, line)) {
    ++rows;
    last = line;
  }
  const double end = std::strtod(last.c_str(), nullptr);
  if (rows < 2 || !(end > 0)) fail("tixor record wrote no recording to measure");
  return static_cast<double>(rows - 1) / end;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

unsigned long number(const char *text, unsigned long low, unsigned long high, const char *what) {
  char *end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < low || value > high) {
    fail(std::string(what) + " \"" + text + "\": expected a whole number from " + std::to_string(low) + " to " +
         std::to_string(high));
  }
  return value;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned long rounds = 5, milliseconds = 2000;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::printf("usage: tixor-recordbench [--rounds N] [--milliseconds MS]\n"
                  "  --rounds N         alternating rounds of the loop and of tixor record (default 5)\n"
                  "  --milliseconds MS  how long each runs in a round (default 2000)\n");
      return 0;
    }
    if (i + 1 >= argc) fail(option + ": unknown option, or its value is missing");
    if (option == "--rounds") {
      rounds = number(argv[++i], 1, 1000, "--rounds");
    } else if (option == "--milliseconds") {
      milliseconds = number(argv[++i], 10, 3600000, "--milliseconds");
    } else if (option == "--loop") {
      return loop(static_cast<double>(number(argv[++i], 10, 3600000, "--loop")) / 1000);
    } else {
      fail(option + ": unknown option");
    }
  }
  char folder[] = "/tmp/tixor-recordbench-XXXXXX";
  if (mkdtemp(folder) == nullptr) fail(std::string("mkdtemp: ") + std::strerror(errno));
  const double seconds = static_cast<double>(milliseconds) / 1000;
  std::vector<double> loops, records, ratios;
  for (unsigned long round = 0; round < rounds; ++round) {
    const std::string pairs = run({"/proc/self/exe", "--loop", std::to_string(milliseconds)}, true, folder + std::string("/messages"));
    loops.push_back(std::strtod(pairs.c_str(), nullptr));
    records.push_back(record(seconds, folder));
    ratios.push_back(records.back() / loops.back());
  }
  for (const char *name : {"/recording.csv", "/messages"}) unlink((std::string(folder) + name).c_str());
  rmdir(folder);
  const double ratio = median(ratios);
  std::printf("tixor record at its shortest interval, on the simulator, against ea(0) + ea(1) in a loop\n"
              "(%lu rounds of %g s each, medians):\n"
              "  ea(0) + ea(1) loop   %10.0f pairs/s\n"
              "  tixor record         %10.0f samples/s\n"
              "  ratio                %10.3f   goal %.2f%s\n",
              rounds, seconds, median(loops), median(records), ratio, goal, ratio >= goal ? "" : "   MISSED");
  return 0;
}
