// tixor record: both inputs sampled at a fixed interval into a CSV file, with an SVG plot.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "recording/csv.h"
#include "tixor.h"

namespace tixor {

namespace {

void showprogress(double seconds, double duration, uint64_t samples) {
  constexpr int width = 30;
  const double done = seconds >= duration ? 1.0 : seconds / duration;
  const int filled = static_cast<int>(done * width);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '-');
  std::fprintf(stderr, "\rrecording [%s] %3d%%  %.1f/%g s  %llu samples", bar.c_str(), static_cast<int>(done * 100),
               seconds, duration, static_cast<unsigned long long>(samples));
}

// "1.5e-05 s" reads worse than "0.000015 s" for an interval the user typed.
std::string secondstext(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9f", seconds);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out + " s";
}

// What a recording writes, and how it is finished: on the normal end, on an early stop, and
// from the exit handler when the library ends the process on a failing device.
struct Recording {
  std::optional<OutputFile> csv, plot;
  PlotSeries series;
  std::string names[2], title;
  double duration;
  bool finished = false;

  Recording(double duration, double interval) : series(interval), duration(duration) {}

  // Puts the files in place from what was recorded: the plot's time axis spans the plan, or
  // what was recorded when the run ended early. With no sample, nothing replaces anything.
  void finish(bool complete) {
    if (finished) return;
    finished = true;
    if (series.samples() == 0) {
      csv->discard();
      if (plot) plot->discard();
      return;
    }
    // The plot is put in place even when the samples cannot be (a reader of -o - gone).
    std::string failure;
    try {
      csv->commit();
    } catch (const std::exception &error) {
      failure = error.what();
    }
    if (plot) {
      try {
        const double end = complete ? duration : std::max(series.last(), 1e-3);
        writeplot(plot->stream(), series, names, title, end);
        plot->commit();
      } catch (const std::exception &error) {
        if (failure.empty()) failure = error.what();
      }
    }
    if (!failure.empty()) throw std::runtime_error(failure);
  }
};

int record(Invocation &invocation) {
  if (!invocation.operands.empty()) throw UsageError("record takes no arguments besides its options");
  if (!invocation.has("--duration")) throw UsageError("record needs --duration S");
  if (!invocation.has("--output")) throw UsageError("record needs -o FILE.csv (or -o - for standard output)");
  const double duration = invocation.seconds("--duration", 0);
  const double interval = invocation.seconds("--interval", 0.1);
  const std::string csvpath = invocation.options.at("--output");
  const std::string plotpath = invocation.has("--plot") ? invocation.options.at("--plot") : "";
  if (!plotpath.empty() && (csvpath == plotpath || (csvpath != "-" && plotpath != "-" && samefile(csvpath, plotpath)))) {
    throw UsageError("-o and --plot name the same " + std::string(csvpath == "-" ? "output" : "file") +
                     ": the samples and the plot need one each");
  }
  // Sample k is due at k * interval, up to the duration give or take a rounding of the
  // division (0.5 / 0.1 is a hair under 5). Samples are counted in 64 bits; beyond 2^53 the
  // slots would no longer be exact doubles.
  const double end = duration * (1 + 1e-12);
  const double planned = std::floor(end / interval) + 1;
  if (!(planned < 9007199254740992.0)) throw UsageError("--duration / --interval plans more samples than can be counted");

  // The outputs are opened once the library is loaded, so that a missing device creates
  // nothing, and before the recording, so that an output that cannot be written costs no
  // time. Either way an existing file is replaced only once the recording is complete.
  Interface &interface = invocation.interface();
  const Texts &texts = interface.texts();
  Recording recording(duration, interval);
  recording.csv.emplace(csvpath);
  if (!plotpath.empty()) recording.plot.emplace(plotpath);
  recording.names[0] = texts.inputnames[0];
  recording.names[1] = texts.inputnames[1];
  recording.title = texts.title;
  // Should the library end the process, what was recorded is still put in place.
  AtExit onexit([&recording] {
    try {
      recording.finish(false);
    } catch (const std::exception &error) {
      note(error.what());
    }
  });
  installstop();
  FILE *csv = recording.csv->stream();
  const bool live = recording.csv->tostdout();  // a reader downstream sees each row at once
  const bool progress = terminal(STDERR_FILENO);
  std::fputs(service::csvheader, csv);

  // A sample that is due is taken at once: one that is late (the machine was busy, or
  // sampling is slower than the interval) right after the one before, so that a pause of the
  // machine loses no sample. The run still ends at the planned time: the samples still due
  // more than an interval after the planned end are given up, and that is reported.
  SamplingPlan plan;
  plan.interval = interval;
  plan.samples = static_cast<uint64_t>(planned);
  plan.end = end;
  PlotSeries &series = recording.series;  // what was recorded: how many, and until when
  double lastprogress = -1;
  std::unique_ptr<Sampling> sampling;
  try {
    sampling = interface.sample(plan);
    for (Sample sample; sampling->next(sample);) {
      series.add(sample.seconds, sample.counts);
      // The rows of the service's recordings too: one format for both.
      std::fputs(service::csvrow(sample.seconds, sample.counts[0], sample.counts[1]).c_str(), csv);
      if (live && !recording.csv->flush()) break;
      if (progress && sample.seconds - lastprogress >= 0.1) {
        showprogress(sample.seconds, duration, series.samples());
        lastprogress = sample.seconds;
      }
    }
  } catch (...) {
    // Out of memory or an unexpected failure: what was recorded is kept all the same.
    if (progress) std::fputs("\n", stderr);
    onexit.run();
    throw;
  }
  if (progress) {
    showprogress(stoprequested() ? series.last() : duration, duration, series.samples());
    std::fputs("\n", stderr);
  }
  const bool stopped = stoprequested() && stopsignalnumber() != SIGPIPE;
  if (series.samples() == 0) {
    recording.finish(false);
    note("no sample was recorded" + std::string(stopped ? " (stopped at once)" : "") + "; " +
         recording.csv->where() + " is left as it was");
    return stopped ? exitinterrupted : exitfailure;
  }
  recording.finish(!stoprequested());  // the files put in place (a failure throws: status 1)
  const std::string summary = "recorded " + std::to_string(series.samples()) + " samples to " + recording.csv->where();
  note(recording.plot ? summary + ", plot in " + recording.plot->where() : summary);
  if (sampling->gaveup()) {
    char rate[160];
    std::snprintf(rate, sizeof rate, "sampling could not keep up with the interval of %s: it reached %.0f samples/s",
                  secondstext(interval).c_str(), static_cast<double>(series.samples()) / std::max(series.last(), 1e-9));
    note(rate);
  }
  const std::string lost = sampling->lost();
  if (!lost.empty()) note(lost);
  if (stopped) {
    note("stopped before the end: " + std::to_string(series.samples()) + " of " + std::to_string(static_cast<uint64_t>(planned)) +
         " planned samples taken");
    return exitinterrupted;
  }
  return lost.empty() ? exitok : exitfailure;
}

}  // namespace

extern const Command recordcommand = {
    "record", "--duration S [--interval S] -o FILE.csv [--plot FILE.svg]",
    "record both inputs at a fixed interval to a CSV file, with an optional SVG plot",
    "Samples are taken at 0, S, 2S, ... up to the duration. Each row holds the time since the\n"
    "first sample and, for inputs 0 and 1, the count and the exact volts (count * 5 / 1024):\n"
    "seconds,count0,volts0,count1,volts1. A sample that is late (the machine was busy) is taken\n"
    "at once, so a pause loses no sample. When sampling cannot keep up with the interval, the\n"
    "samples are taken as fast as they can be, the recording still ends at the planned time,\n"
    "and the rate reached is reported. A progress bar is shown on standard error when it is\n"
    "a terminal.\n"
    "A file named by -o or --plot is written beside its target and put in place at the end:\n"
    "a reader never sees half of it, and a recording that fails to start, or records nothing,\n"
    "leaves the old file as it was. - writes to standard output instead. Ctrl-C, SIGTERM or\n"
    "SIGHUP stops the recording early: the file and the plot keep what was recorded (the plot\n"
    "spans the time recorded), and the exit status is 130. A failing device keeps them too.\n",
    {{"duration", 0, "S", "how long to record, in seconds"},
     {"interval", 0, "S", "time between two samples, in seconds (default 0.1)"},
     {"output", 'o', "FILE.csv", "where the samples go; - for standard output"},
     {"plot", 0, "FILE.svg", "also draw both inputs in volts against time; - for standard output"}},
    record};

}  // namespace tixor
