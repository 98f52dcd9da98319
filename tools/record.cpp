// tixor record: both inputs sampled at a fixed interval into a CSV file, with an SVG plot.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tixor.h"

namespace tixor {

namespace {

void showprogress(double seconds, double duration, size_t samples) {
  constexpr int width = 30;
  const double done = seconds >= duration ? 1.0 : seconds / duration;
  const int filled = static_cast<int>(done * width);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '-');
  std::fprintf(stderr, "\rrecording [%s] %3d%%  %.1f/%g s  %zu samples", bar.c_str(), static_cast<int>(done * 100),
               seconds, duration, samples);
}

int record(Invocation &invocation) {
  if (!invocation.operands.empty()) throw UsageError("record takes no arguments besides its options");
  if (!invocation.has("--duration")) throw UsageError("record needs --duration S");
  if (!invocation.has("--output")) throw UsageError("record needs -o FILE.csv (or -o - for standard output)");
  const double duration = invocation.seconds("--duration", 0);
  const double interval = invocation.seconds("--interval", 0.1);
  const std::string csvpath = invocation.options.at("--output");
  const bool tostdout = csvpath == "-";
  const std::string plotpath = invocation.has("--plot") ? invocation.options.at("--plot") : "";

  // Both files are opened once the library is loaded, so that a missing device leaves any
  // earlier recording of the same name as it was, and before the recording, so that a
  // file that cannot be written costs no time.
  lxtixor::Library &library = invocation.library();
  FILE *csv = tostdout ? stdout : std::fopen(csvpath.c_str(), "w");
  if (csv == nullptr) throw std::runtime_error("cannot write " + csvpath + ": " + std::strerror(errno));
  FILE *plot = plotpath.empty() ? nullptr : std::fopen(plotpath.c_str(), "w");
  if (!plotpath.empty() && plot == nullptr) throw std::runtime_error("cannot write " + plotpath + ": " + std::strerror(errno));
  const std::string names[2] = {library.inputname(0), library.inputname(1)};
  installstop();
  const bool progress = terminal(STDERR_FILENO);
  const long planned = static_cast<long>(std::floor(duration / interval + 1e-9)) + 1;
  std::vector<Sample> samples;
  std::fprintf(csv, "seconds,count0,volts0,count1,volts1\n");
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long k = 0; k < planned; ++k) {
    if (k > 0 && !sleepuntil(later(start, static_cast<double>(k) * interval))) break;
    const double seconds = k == 0 ? 0.0 : elapsed(start);
    const lxtixor::Reading first = library.read(0), second = library.read(1);
    samples.push_back({seconds, {first.count, second.count}});
    // Each row is flushed: an interrupted or failing run keeps what it recorded.
    std::fprintf(csv, "%.6f,%d,%s,%d,%s\n", seconds, first.count, exactvolts(first.volts).c_str(), second.count,
                 exactvolts(second.volts).c_str());
    std::fflush(csv);
    if (progress) showprogress(seconds, duration, samples.size());
  }
  if (progress) std::fputs("\n", stderr);
  const bool written = !std::ferror(csv) && (tostdout ? std::fflush(csv) == 0 : std::fclose(csv) == 0);
  if (!written) throw std::runtime_error("writing " + csvpath + " failed: " + std::strerror(errno));
  const std::string where = tostdout ? "standard output" : csvpath;
  if (plot != nullptr) {
    writeplot(plot, samples, names, library.title(), duration);
    if (std::fclose(plot) != 0) throw std::runtime_error("writing " + plotpath + " failed: " + std::strerror(errno));
    note("recorded " + std::to_string(samples.size()) + " samples to " + where + ", plot in " + plotpath);
  } else {
    note("recorded " + std::to_string(samples.size()) + " samples to " + where);
  }
  if (stoprequested()) {
    note("stopped before the end: " + std::to_string(planned - static_cast<long>(samples.size())) +
         " planned samples were not taken");
    return exitinterrupted;
  }
  return exitok;
}

}  // namespace

extern const Command recordcommand = {
    "record", "--duration S [--interval S] -o FILE.csv [--plot FILE.svg]",
    "record both inputs at a fixed interval to a CSV file, with an optional SVG plot",
    "Samples are taken at 0, S, 2S, ... up to the duration. Each row holds the time since the\n"
    "first sample and, for inputs 0 and 1, the count and the exact volts (count * 5 / 1024):\n"
    "seconds,count0,volts0,count1,volts1. A progress bar is shown on standard error when it is\n"
    "a terminal. Ctrl-C or SIGTERM stops the recording early: the file and the plot keep what\n"
    "was recorded, and the exit status is 130.\n",
    {{"duration", 0, "S", "how long to record, in seconds"},
     {"interval", 0, "S", "time between two samples, in seconds (default 0.1)"},
     {"output", 'o', "FILE.csv", "where the samples go; - for standard output"},
     {"plot", 0, "FILE.svg", "also draw both inputs in volts against time"}},
    record};

}  // namespace tixor
