/*
 * Turns the figures of both sides into a printed table and a JSON document in a single pass,
 * judging them against the targets on the way. Each section prints its rows and appends the same
 * figures to the shared Json, while calls and floors also record their outcomes in the shared
 * Verdicts. The summary therefore has to follow them. The document stays in memory until the end
 * and is then written to the file in one go.
 */
#include "report.h"

#include <cstdio>
#include <vector>

#include "json.h"

namespace {

using exportcalls::Case;

// Keeps count of the targets checked and names the ones missed.
struct Verdicts {
  unsigned checked = 0;
  std::vector<std::string> missed;

  // Hands met back unchanged, so that a caller can record a target and fold the outcome into its
  // row in one expression.
  bool check(bool met, const std::string &what) {
    ++checked;
    if (!met) missed.push_back(what);
    return met;
  }
};

// The format must take exactly one double. Text beyond 31 characters is cut off, and an absent
// figure shows as a dash.
std::string cell(std::optional<double> figure, const char *format) {
  if (!figure) return "-";
  char text[32];
  snprintf(text, sizeof text, format, *figure);
  return text;
}

// The figures of one case on one side; each is empty when the side has no such key.
struct Measured {
  std::optional<double> ns, systemcalls, allocations;
};

Measured measured(const Side &side, size_t index) {
  return {side.number(casekey(index, "ns")), side.number(casekey(index, "systemcalls")),
          side.number(casekey(index, "allocations"))};
}

// Each pair is the name in the JSON and the key in the side's figures. An unavailable side becomes
// null under its own name instead of being left out, so a reader finds both sides in every entry;
// on an available side only the absent figures are null.
void sidejson(Json &json, const Side &side, const std::vector<std::pair<const char *, std::string>> &figures) {
  if (!side.available) {
    json.number(side.name.c_str(), std::nullopt);
    return;
  }
  json.beginobject(side.name.c_str());
  for (const auto &[name, key] : figures) json.number(name, side.number(key));
  json.endobject();
}

void calls(const Side &sim, const Side &real, const Targets &targets, Verdicts &verdicts, Json &json) {
  printf("%-20s %-17s %12s %12s %6s %6s %6s %7s  %-8s %s\n", "call", "family", "sim ns", "real ns", "sim", "real",
         "want", "allocs", "target", "met");
  json.beginarray("calls");
  const auto &table = exportcalls::cases();
  const char *family = nullptr;
  for (size_t i = 0; i < table.size(); ++i) {
    const Case &c = table[i];
    // Pointers are compared here, not text: the cases of a family must share one string and stand
    // together in the table to print as one block.
    if (family != nullptr && family != c.family) printf("\n");
    family = c.family;
    // Only a call that expects no system calls has a time target; the others are held to their
    // floor, if at all, in floors.
    const bool constant = c.systemcalls == 0;
    bool callsmet = true, allocsmet = true, timemet = true;
    std::optional<double> allocationsmax;
    for (const Side *side : {&sim, &real}) {
      if (!side->available) continue;
      const Measured m = measured(*side, i);
      const std::string where = c.label + " (" + side->name + "): ";
      // check stands to the left of && so that it runs, and counts its target, even when the other
      // side has already missed. An empty optional equals no number, so an absent figure counts as
      // missed.
      callsmet = verdicts.check(m.systemcalls == static_cast<double>(c.systemcalls), where + "system calls") && callsmet;
      allocsmet = verdicts.check(m.allocations == 0.0, where + "allocations") && allocsmet;
      // The bound is strict: exactly 10 ns is a miss at the default target.
      if (constant) timemet = verdicts.check(m.ns && *m.ns < targets.constantns, where + "time") && timemet;
      // Keeps the larger count of the two sides: 0 under the simulator and 2 on the real one show
      // as 2.
      if (m.allocations && (!allocationsmax || *m.allocations > *allocationsmax)) allocationsmax = m.allocations;
    }
    const bool met = callsmet && allocsmet && timemet;
    std::string missed;
    // A row that misses its system calls and its time reads "MISSED syscalls,time".
    for (const auto &[ok, what] : {std::pair{callsmet, "syscalls"}, {allocsmet, "allocs"}, {timemet, "time"}}) {
      if (!ok) missed += std::string(missed.empty() ? "MISSED " : ",") + what;
    }
    // main goes no further when the simulator side is unavailable, so only the real side's cells
    // are guarded below. Its figures may hold some entries even when it is unavailable.
    const Measured s = measured(sim, i), r = measured(real, i);
    // The target cell is literal text, so a change of Targets::constantns has to be made here too.
    printf("%-20s %-17s %12s %12s %6s %6s %6u %7s  %-8s %s\n", c.label.c_str(), c.family, cell(s.ns, "%.1f").c_str(),
           cell(real.available ? r.ns : std::nullopt, "%.1f").c_str(), cell(s.systemcalls, "%.0f").c_str(),
           cell(real.available ? r.systemcalls : std::nullopt, "%.0f").c_str(), c.systemcalls,
           cell(allocationsmax, "%.0f").c_str(), constant ? "<10 ns" : "-", met ? "ok" : missed.c_str());

    json.beginobject();
    json.string("call", c.label);
    json.string("export", c.symbol);
    json.string("family", c.family);
    json.number("expected_systemcalls", c.systemcalls);
    json.number("target_ns", constant ? std::optional<double>(targets.constantns) : std::nullopt);
    const std::vector<std::pair<const char *, std::string>> figures = {
        {"ns", casekey(i, "ns")}, {"systemcalls", casekey(i, "systemcalls")}, {"allocations", casekey(i, "allocations")}};
    sidejson(json, sim, figures);
    sidejson(json, real, figures);
    json.boolean("met", met);
    json.endobject();
  }
  json.endarray();
}

void floors(const Side &sim, const Side &real, const Targets &targets, Verdicts &verdicts, Json &json) {
  printf("\nAgainst the floor: the same system calls made directly on /dev/port, timed batch for batch\n"
         "in alternating order; medians over the rounds.\n");
  printf("%-10s %-5s %12s %12s %8s %9s %11s %10s  %s\n", "call", "side", "library ns", "floor ns", "ratio", "target",
         "calls l/f", "ns/call", "met");
  json.beginarray("floor");
  for (size_t k = 0; k < comparisoncount; ++k) {
    const Comparison &comparison = comparisons()[k];
    const std::string key = std::string("floor.") + comparison.key;
    // caseindex aborts on an unknown label, so each comparison must name a case exactly as the
    // table spells it.
    const size_t index = caseindex(comparison.call);
    json.beginobject();
    json.string("call", comparison.call);
    json.number("expected_systemcalls", comparison.systemcalls);
    json.number("target_ratio", targets.floorratio);
    bool met = true;
    for (const Side *side : {&sim, &real}) {
      if (!side->available) continue;
      const std::optional<double> ratio = side->number(key + ".ratio");
      const std::optional<double> floorns = side->number(key + ".floor_ns");
      // The library's count is taken from the figures of its case; the comparison's own
      // systemcalls key holds the floor's count.
      const std::optional<double> librarycalls = side->number(casekey(index, "systemcalls"));
      const std::optional<double> floorcalls = side->number(key + ".systemcalls");
      const std::string where = std::string(comparison.call) + " against its floor (" + side->name + "): ";
      // rowmet is the verdict of this side's printed row; met gathers the rows of both sides for
      // the JSON entry.
      bool rowmet = verdicts.check(floorcalls == static_cast<double>(comparison.systemcalls), where + "floor system calls");
      // The ratio target holds on the real system calls; under the simulator it only shows
      // what the library adds to the simulator's own cost.
      const bool judged = side == &real;
      // An absent ratio is a miss, and a ratio equal to the target still meets it.
      if (judged) rowmet = verdicts.check(ratio && *ratio <= targets.floorratio, where + "ratio") && rowmet;
      met = met && rowmet;
      const std::string calls = cell(librarycalls, "%.0f") + "/" + cell(floorcalls, "%.0f");
      // The mean time of one bare system call: a floor of 86000 ns over 172 calls gives 500. A
      // count of zero or none gives a dash instead of a division.
      const std::optional<double> persyscall =
          floorns && floorcalls && *floorcalls > 0 ? std::optional<double>(*floorns / *floorcalls) : std::nullopt;
      // As in calls, the target cell is literal text and has to follow Targets::floorratio.
      printf("%-10s %-5s %12s %12s %8s %9s %11s %10s  %s\n", comparison.call, side->name.c_str(),
             cell(side->number(key + ".library_ns"), "%.0f").c_str(), cell(floorns, "%.0f").c_str(),
             cell(ratio, "%.4f").c_str(), judged ? "<= 1.03" : "-", calls.c_str(), cell(persyscall, "%.0f").c_str(),
             rowmet ? "ok" : "MISSED");
    }
    const std::vector<std::pair<const char *, std::string>> figures = {
        {"ratio", key + ".ratio"},           {"library_ns", key + ".library_ns"},
        {"floor_ns", key + ".floor_ns"},     {"library_systemcalls", casekey(index, "systemcalls")},
        {"floor_systemcalls", key + ".systemcalls"}, {"rounds", key + ".rounds"},
        {"batch", key + ".batch"}};
    sidejson(json, sim, figures);
    sidejson(json, real, figures);
    json.boolean("met", met);
    json.endobject();
  }
  json.endarray();
}

// Takes no Verdicts, because loading has no target: its figures are shown but never judged.
void loads(const Side &sim, const Side &real, Json &json) {
  printf("\nLoad and unload (dlopen + dlclose of the library, its start-up's two port accesses included)\n");
  printf("%-5s %12s %12s %12s\n", "side", "us/cycle", "syscalls", "allocations");
  for (const Side *side : {&sim, &real}) {
    if (!side->available) continue;
    const std::optional<double> ns = side->number("load.ns");
    // The table shows microseconds, while the JSON below keeps the nanoseconds as measured.
    printf("%-5s %12s %12s %12s\n", side->name.c_str(), cell(ns ? std::optional<double>(*ns / 1000) : std::nullopt, "%.1f").c_str(),
           cell(side->number("load.systemcalls"), "%.0f").c_str(), cell(side->number("load.allocations"), "%.0f").c_str());
  }
  json.beginobject("load");
  const std::vector<std::pair<const char *, std::string>> figures = {
      {"ns", "load.ns"}, {"systemcalls", "load.systemcalls"}, {"allocations", "load.allocations"}};
  sidejson(json, sim, figures);
  sidejson(json, real, figures);
  json.endobject();
}

}  // namespace

bool report(const Side &sim, const Side &real, const std::string &jsonpath) {
  const Targets targets;
  Verdicts verdicts;
  Json json;
  json.beginobject();
  json.string("library", LXTIXOR_PATH);
  json.beginobject("sides");
  for (const Side *side : {&sim, &real}) {
    json.beginobject(side->name.c_str());
    json.boolean("available", side->available);
    if (!side->available) json.string("reason", side->reason);
    json.string("systemcalls", side == &sim ? "port-device calls in the simulator's trace"
                                            : "every system call of the process, traced with ptrace");
    json.endobject();
  }
  json.endobject();

  printf("liblxtixor.so, every export: ns per call, system calls per call (sim: port-device calls in\n"
         "the simulator's trace; real: every system call of the process, traced) and heap\n"
         "allocations per call (both sides; the larger is shown).\n");
  // The joined reason is a temporary that lives until printf has returned, so its c_str() can be
  // passed here.
  printf("sim:  the simulator preloaded; real: %s\n\n",
         real.available ? "a plain file as /dev/port in a private mount namespace"
                        : ("not measured, " + real.reason).c_str());
  // Each section closes every level it opens, which leaves the outermost object open for the next
  // one.
  calls(sim, real, targets, verdicts, json);
  floors(sim, real, targets, verdicts, json);
  loads(sim, real, json);

  json.beginobject("summary");
  json.number("checked", verdicts.checked);
  json.number("missed", static_cast<double>(verdicts.missed.size()));
  json.beginarray("missed_targets");
  // Elements of an array have no key, hence the nullptr.
  for (const std::string &what : verdicts.missed) json.string(nullptr, what);
  json.endarray();
  json.endobject();
  json.endobject();

  printf("\nTargets: %u checked, ", verdicts.checked);
  if (verdicts.missed.empty()) {
    printf("all met.\n");
  } else {
    printf("%zu missed:\n", verdicts.missed.size());
    for (const std::string &what : verdicts.missed) printf("  %s\n", what.c_str());
  }

  // Opening with "w" empties an earlier file, so this waits until the document is complete. The
  // table is already printed by then and remains even when the writing fails.
  FILE *out = fopen(jsonpath.c_str(), "w");
  // fclose is checked too, since buffered text may reach the file, and fail, only there.
  if (out == nullptr || fputs(json.document().c_str(), out) == EOF || fclose(out) != 0) {
    perror(("tixor-bench: writing " + jsonpath).c_str());
    return false;
  }
  printf("Figures written to %s\n", jsonpath.c_str());
  return true;
}
