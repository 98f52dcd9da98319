// tixor-bench: every export of liblxtixor.so timed and counted, under the simulator and on the
// real system calls, beside the floor of the port path (open, lseek, one-byte transfer and
// close of /dev/port per byte). Each side is measured by a worker process of its own (this
// program again): the simulator must be preloaded into one, and must be absent from the
// other, whose /dev/port is a plain file in a private mount namespace.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "figures.h"
#include "report.h"
#include "worker.h"

namespace {

constexpr unsigned defaultrounds = 301;

void usage(FILE *out) {
  fprintf(out,
          "usage: tixor-bench [--json PATH] [--rounds N]\n"
          "  --json PATH  where to write the figures as JSON (default %s)\n"
          "  --rounds N   interleaved rounds of each comparison with the floor (default %u)\n"
          "The real system calls are measured only as root (a private mount namespace).\n",
          BENCH_JSON, defaultrounds);
}

[[noreturn]] void badusage(const std::string &message) {
  fprintf(stderr, "tixor-bench: %s\n", message.c_str());
  usage(stderr);
  exit(64);
}

unsigned roundsfrom(const char *text) {
  char *end = nullptr;
  const unsigned long rounds = strtoul(text, &end, 10);
  if (*text == '\0' || *end != '\0' || rounds == 0 || rounds > 100000) {
    badusage(std::string("--rounds \"") + text + "\": expected a whole number from 1 to 100000");
  }
  return static_cast<unsigned>(rounds);
}

// Runs the worker of one side and collects its figures.
Side measure(const char *name, unsigned rounds) {
  Side side{name, false, {}, {}};
  int output[2];
  if (pipe(output) == -1) {
    side.reason = std::string("pipe: ") + strerror(errno);
    return side;
  }
  const std::string roundstext = std::to_string(rounds);
  const pid_t worker = fork();
  if (worker == 0) {
    dup2(output[1], 1);
    close(output[0]);
    close(output[1]);
    if (strcmp(name, "sim") == 0) {
      setenv("LD_PRELOAD", TIXORSIM_PATH, 1);
    } else {
      unsetenv("LD_PRELOAD");
    }
    execl("/proc/self/exe", "tixor-bench", "--worker", name, "--rounds", roundstext.c_str(), nullptr);
    perror("tixor-bench: exec /proc/self/exe");
    _exit(127);
  }
  close(output[1]);
  FILE *in = fdopen(output[0], "r");
  char line[512];
  while (in != nullptr && fgets(line, sizeof line, in) != nullptr) {
    line[strcspn(line, "\n")] = '\0';
    char *space = strchr(line, ' ');
    if (space == nullptr) continue;
    *space = '\0';
    side.figures[line] = space + 1;
  }
  if (in != nullptr) fclose(in);
  int status = 0;
  waitpid(worker, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    side.reason = "its worker failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")";
  } else if (const auto found = side.figures.find("unavailable"); found != side.figures.end()) {
    side.reason = found->second;
  } else {
    side.available = true;
  }
  return side;
}

}  // namespace

int main(int argc, char **argv) {
  std::string jsonpath = BENCH_JSON;
  std::string worker;
  unsigned rounds = defaultrounds;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      usage(stdout);
      return 0;
    }
    if (i + 1 >= argc) badusage(option + ": unknown option, or its value is missing");
    if (option == "--json") {
      jsonpath = argv[++i];
    } else if (option == "--rounds") {
      rounds = roundsfrom(argv[++i]);
    } else if (option == "--worker") {
      worker = argv[++i];
    } else {
      badusage(option + ": unknown option");
    }
  }
  if (!worker.empty()) return runworker(worker, rounds);

  fprintf(stderr, "tixor-bench: measuring under the simulator...\n");
  const Side sim = measure("sim", rounds);
  if (!sim.available) {
    fprintf(stderr, "tixor-bench: the simulator side could not be measured: %s\n", sim.reason.c_str());
    return 1;
  }
  fprintf(stderr, "tixor-bench: measuring on the real system calls...\n");
  const Side real = measure("real", rounds);
  if (!real.available && real.reason.rfind("its worker failed", 0) == 0) {
    fprintf(stderr, "tixor-bench: the real side could not be measured: %s\n", real.reason.c_str());
    return 1;
  }
  return report(sim, real, jsonpath) ? 0 : 1;
}
