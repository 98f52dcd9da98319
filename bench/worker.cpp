/*
 * Measures one side of the benchmark and prints each figure as a key and a value on standard
 * output. runworker picks the simulated or the real side; both open the library, resolve its
 * exports once, and hand the same function list to the allocation and timing passes. The sides
 * differ in how they count port work: one reads the preloaded simulator's trace, the other splits
 * the system calls of a traced child. The function list runs parallel to exportcalls::cases(), and
 * its pointers hold only while the library handle stays open.
 */
#include "worker.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "allocations.h"
#include "exportcalls.h"
#include "figures.h"
#include "portfile.h"
#include "syscalltrace.h"
#include "tixorsim.h"

namespace {

using exportcalls::Case;
using Clock = std::chrono::steady_clock;

// A timed batch lasts at least this long, so that the clock's own cost and resolution vanish.
constexpr double batchns = 1e6;
// Odd, like loadcycles, so that median has a true middle element: index 5 of 11, index 20 of 41.
constexpr unsigned batches = 11;
constexpr unsigned loadcycles = 41;
// The counter's growth is divided by this, so a figure can be a fraction: one allocation spread
// over three calls gives 0.333333.
constexpr unsigned allocationcalls = 3;

template <typename F>
double timens(F &&work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Takes a copy because nth_element reorders it. The list must not be empty, so compare needs at
// least one round; with an even size the upper middle value is returned, 3 for {1, 2, 3, 4}.
double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Six significant digits: a value of a million or more is rounded, so a batch of 67108864 prints
// as 6.71089e+07.
void emit(const std::string &key, double value) { printf("%s %.6g\n", key.c_str(), value); }

[[noreturn]] void fail(const std::string &message) {
  fprintf(stderr, "tixor-bench: %s\n", message.c_str());
  exit(1);
}

// RTLD_NOW binds every symbol during the load, so that cost falls into the load figures and not
// into the first call of a case.
void *openlibrary() {
  void *handle = dlopen(LXTIXOR_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) fail(dlerror());
  return handle;
}

std::vector<void *> resolve(void *handle) {
  std::vector<void *> functions;
  for (const Case &c : exportcalls::cases()) {
    void *function = dlsym(handle, c.symbol);
    if (function == nullptr) fail(std::string("no export ") + c.symbol);
    functions.push_back(function);
  }
  return functions;
}

void loadcycle() { dlclose(openlibrary()); }

// How many repetitions of `work` make a batch of at least batchns.
template <typename F>
unsigned batchsize(F &&work) {
  // Doubles from 1, so the result is a power of two: work of 100 ns per repetition falls short at
  // 8192 (0.82 ms) and stops at 16384 (1.64 ms). The cap of 2^26 ends the search for work too
  // short to measure, whose batch may then stay below batchns.
  unsigned count = 1;
  while (count < (1u << 26) && timens([&] { work(count); }) < batchns) count *= 2;
  return count;
}

double nspercall(const Case &c, void *function) {
  const auto work = [&](unsigned count) { exportcalls::call(c, function, count); };
  const unsigned count = batchsize(work);
  std::vector<double> perbatch;
  for (unsigned b = 0; b < batches; ++b) perbatch.push_back(timens([&] { work(count); }) / count);
  return median(perbatch);
}

double loadns() {
  loadcycle();  // the first load reads the file from disk and warms the loader
  std::vector<double> cycles;
  for (unsigned i = 0; i < loadcycles; ++i) cycles.push_back(timens(loadcycle));
  return median(cycles);
}

// The library call against its floor, batch for batch in alternating order (library first
// in even rounds, floor first in odd ones), so that drift of the machine and any advantage
// of going first or second cancel; the median of the per-round ratios.
void compare(const Comparison &comparison, void *function, unsigned rounds) {
  const Case &c = exportcalls::cases()[caseindex(comparison.call)];
  const auto library = [&](unsigned count) { exportcalls::call(c, function, count); };
  const auto floor = [&](unsigned count) {
    for (unsigned i = 0; i < count; ++i) comparison.floor();
  };
  // Sized on the floor alone and used for both sides: with equal counts, a / b is also the ratio
  // per call.
  const unsigned count = batchsize(floor);
  std::vector<double> ratios, libraryns, floorns;
  for (unsigned r = 0; r < rounds; ++r) {
    double a, b;
    if (r % 2 == 0) {
      a = timens([&] { library(count); });
      b = timens([&] { floor(count); });
    } else {
      b = timens([&] { floor(count); });
      a = timens([&] { library(count); });
    }
    // Kept per round, so the median ratio need not equal library_ns divided by floor_ns.
    ratios.push_back(a / b);
    libraryns.push_back(a / count);
    floorns.push_back(b / count);
  }
  const std::string key = std::string("floor.") + comparison.key;
  emit(key + ".ratio", median(ratios));
  emit(key + ".library_ns", median(libraryns));
  emit(key + ".floor_ns", median(floorns));
  emit(key + ".rounds", rounds);
  emit(key + ".batch", count);
}

void measureallocations(const std::vector<void *> &functions) {
  const auto &table = exportcalls::cases();
  for (size_t i = 0; i < table.size(); ++i) {
    const unsigned long before = allocations::count();
    exportcalls::call(table[i], functions[i], allocationcalls);
    emit(casekey(i, "allocations"), static_cast<double>(allocations::count() - before) / allocationcalls);
  }
  const unsigned long before = allocations::count();
  loadcycle();
  emit("load.allocations", static_cast<double>(allocations::count() - before));
}

// `rounds` governs only the comparisons; the plain cases use the fixed number of batches.
void measuretimes(const std::vector<void *> &functions, unsigned rounds) {
  const auto &table = exportcalls::cases();
  for (size_t i = 0; i < table.size(); ++i) emit(casekey(i, "ns"), nspercall(table[i], functions[i]));
  for (size_t k = 0; k < comparisoncount; ++k) {
    const Comparison &comparison = comparisons()[k];
    compare(comparison, functions[caseindex(comparison.call)], rounds);
  }
}

// The simulator's test API, found in the process it was preloaded into.
struct Simulator {
  // These pointers are unset until findentry has filled them, which must happen before portcalls
  // runs.
  void (*reset)(const tixorsim_settings *);
  void (*cleartrace)();
  size_t (*events)(tixorsim_event *, size_t);

  // Port-device calls that `work` makes.
  template <typename F>
  double portcalls(F &&work) const {
    // Drops whatever was traced earlier, so that the count below belongs to `work` alone.
    cleartrace();
    work();
    return static_cast<double>(events(nullptr, 0));
  }
};

template <typename F>
void findentry(F &slot, const char *name) {
  // RTLD_DEFAULT searches the global scope, where a preloaded library's symbols are. The cast
  // takes its type from the slot, so nothing checks it against the real signature.
  slot = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  if (slot == nullptr) fail(std::string("the simulator is not preloaded (") + name + " not found)");
}

int simulatedside(unsigned rounds) {
  Simulator sim;
  findentry(sim.reset, "tixorsim_reset");
  findentry(sim.cleartrace, "tixorsim_cleartrace");
  findentry(sim.events, "tixorsim_events");
  const tixorsim_settings settings{0x00, {512, 256}, 0};
  // Must precede the first load, since loading the library already causes port traffic.
  sim.reset(&settings);

  // Loads are measured before the lasting handle is opened: with one held, dlopen would only raise
  // a reference count.
  emit("load.ns", loadns());
  emit("load.systemcalls", sim.portcalls(loadcycle));
  void *handle = openlibrary();
  const std::vector<void *> functions = resolve(handle);
  const auto &table = exportcalls::cases();
  for (size_t i = 0; i < table.size(); ++i) {
    emit(casekey(i, "systemcalls"), sim.portcalls([&] { exportcalls::call(table[i], functions[i], 1); }));
  }
  for (size_t k = 0; k < comparisoncount; ++k) {
    emit(std::string("floor.") + comparisons()[k].key + ".systemcalls", sim.portcalls(comparisons()[k].floor));
  }
  measureallocations(functions);
  measuretimes(functions, rounds);
  dlclose(handle);
  return 0;
}

// Every call once in a traced child: the marks split its system calls into the load, each
// case, each floor and the unload.
void countsystemcalls() {
  const auto &table = exportcalls::cases();
  const syscalltrace::Result result = syscalltrace::trace([&] {
    syscalltrace::mark();
    void *handle = openlibrary();
    syscalltrace::mark();
    const std::vector<void *> functions = resolve(handle);
    syscalltrace::mark();
    for (size_t i = 0; i < table.size(); ++i) {
      exportcalls::call(table[i], functions[i], 1);
      syscalltrace::mark();
    }
    for (size_t k = 0; k < comparisoncount; ++k) {
      comparisons()[k].floor();
      syscalltrace::mark();
    }
    dlclose(handle);
    syscalltrace::mark();
  });
  if (result.outcome != syscalltrace::Result::Outcome::completed) fail("counting system calls: " + result.message);
  // Each mark after the first closes a segment: load, lookup, one per case, one per floor, unload.
  // Five cases and two floors would make 11 marks and 10 segments.
  const size_t expected = 2 + table.size() + comparisoncount + 1;
  if (result.segments.size() != expected) fail("counting system calls: the marks did not come back in order");
  const auto &segments = result.segments;
  // Segments are consumed in the order in which the traced function marks them; a step added there
  // needs its place here and in `expected`.
  size_t next = 0;
  const unsigned long load = segments[next++];
  ++next;  // looking the exports up
  for (size_t i = 0; i < table.size(); ++i) emit(casekey(i, "systemcalls"), static_cast<double>(segments[next++]));
  for (size_t k = 0; k < comparisoncount; ++k) {
    emit(std::string("floor.") + comparisons()[k].key + ".systemcalls", static_cast<double>(segments[next++]));
  }
  // `next` now stands at the unload, which is added to the load so that the figure covers a full
  // cycle, as loadcycle does on the simulated side.
  emit("load.systemcalls", static_cast<double>(load + segments[next]));
}

int realside(unsigned rounds) {
  // Without a private port the reason replaces all figures and the status stays 0, so a reader
  // must look at the output to tell this from a measured run.
  if (const std::string why = portfile::makeprivateport(); !why.empty()) {
    printf("unavailable %s\n", why.c_str());
    return 0;
  }
  // Runs before this process opens the library, so that the child starts without it and its dlopen
  // is a full load.
  countsystemcalls();
  emit("load.ns", loadns());
  void *handle = openlibrary();
  const std::vector<void *> functions = resolve(handle);
  measureallocations(functions);
  measuretimes(functions, rounds);
  dlclose(handle);
  return 0;
}

}  // namespace

int runworker(const std::string &side, unsigned rounds) {
  if (side == "sim") return simulatedside(rounds);
  if (side == "real") return realside(rounds);
  fail("unknown side " + side);
}
