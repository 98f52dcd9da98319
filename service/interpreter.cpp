/*
 * Runs a program message unit by unit: each header is matched to an entry of the command table,
 * its parameters are converted by the kinds that the entry lists, and the entry's handler is
 * awaited before the next unit is read. The conversion helpers hand back an optional Failure and
 * touch no session; execute() turns it into a queued error and decides whether the message goes
 * on. From one unit to the next, execute() carries the header branch and the answers gathered so
 * far.
 */
#include "interpreter.h"

#include <cmath>
#include <limits>

#include "commands/command.h"
#include "scpi/parser.h"
#include "scpi/pattern.h"

namespace service {

namespace {

// entry points into the command table itself, so the table must stay in place as long as the
// compiled list, which lives until the program ends.
struct Compiled {
  scpi::Pattern pattern;
  const Entry *entry;
};

const std::vector<Compiled> &compiled() {
  static const std::vector<Compiled> all = [] {
    std::vector<Compiled> out;
    for (const Entry &entry : commandtable()) out.push_back({scpi::compile(entry.pattern), &entry});
    return out;
  }();
  return all;
}

// The entry for a header, or null with the error to queue.
const Entry *resolve(const std::vector<scpi::Node> &nodes, const scpi::Unit &unit, scpi::Match &best) {
  for (const Compiled &c : compiled()) {
    const scpi::Match m = scpi::match(c.pattern, nodes, unit.query, unit.common);
    if (m == scpi::Match::yes) return c.entry;
    // A bad suffix does not end the search, since a later entry may still match. best is not reset
    // here, so a bad suffix seen in the relative lookup is still reported when the lookup from the
    // root finds nothing.
    if (m == scpi::Match::badsuffix) best = m;
  }
  return nullptr;
}

struct Failure {
  scpi::Error number;
  std::string detail;
};

bool isword(const scpi::Token &token, const char *longform, size_t shortlength) {
  const std::string full = longform;
  // Two spellings match, and the case must be that of longform: for "MINIMUM" and 3, MIN and
  // MINIMUM pass but MINI does not.
  return token.kind == scpi::Token::word && (token.text == full || token.text == full.substr(0, shortlength));
}

std::optional<Failure> channels(const scpi::Token &token, int last, const char *what, Argument &out) {
  if (token.kind != scpi::Token::channels) {
    return Failure{scpi::datatypeerror, std::string("expected a channel list of ") + what + ", such as (@0), not " + token.text};
  }
  for (const scpi::Range &range : token.ranges) {
    for (long channel : {range.first, range.last}) {
      if (channel < 0 || channel > last) {
        return Failure{scpi::dataoutofrange, std::string("channel ") + std::to_string(channel) + ": the " + what +
                                                 " are 0 to " + std::to_string(last)};
      }
    }
    const long step = range.last >= range.first ? 1 : -1;
    // Both ends were checked above, which bounds this loop. The end test follows the push, so the
    // last channel is included and a single one is taken once; a range from 3 to 1 gives 3, 2, 1.
    for (long channel = range.first;; channel += step) {
      out.channels.push_back(static_cast<int>(channel));
      if (channel == range.last) break;
    }
  }
  return std::nullopt;
}

// A numeric parameter: a number within [low, high], or MINimum, MAXimum, DEFault.
std::optional<Failure> numeric(const scpi::Token &token, double low, double high, double fallback, Argument &out) {
  if (token.kind == scpi::Token::number) {
    // Written as a negated test so that a NaN, which fails both comparisons, is refused too.
    if (!(token.value >= low && token.value <= high)) {
      char range[96];
      std::snprintf(range, sizeof range, "%s: expected %.10g to %.10g", token.text.c_str(), low, high);
      return Failure{scpi::dataoutofrange, range};
    }
    out.number = token.value;
    return std::nullopt;
  }
  if (token.kind != scpi::Token::word) return Failure{scpi::datatypeerror, "expected a number, not " + token.text};
  if (isword(token, "MINIMUM", 3)) {
    out.number = low;
  } else if (isword(token, "MAXIMUM", 3)) {
    out.number = high;
  } else if (isword(token, "DEFAULT", 3)) {
    out.number = fallback;
  } else {
    return Failure{scpi::illegalparametervalue, token.text + " is not a number, MINimum, MAXimum or DEFault"};
  }
  return std::nullopt;
}

std::optional<Failure> whole(const scpi::Token &token, double low, double high, double fallback, Argument &out) {
  std::optional<Failure> failure = numeric(token, low, high, fallback, out);
  // The range is checked before rounding and its limits are whole, so the result stays within
  // them: for mask8, 254.5 becomes 255 and 255.2 is refused.
  if (!failure) out.whole = static_cast<long>(std::lround(out.number));
  return failure;
}

std::optional<Failure> convert(Kind kind, const scpi::Token &token, Argument &out) {
  out.present = true;
  constexpr double longest = 2147483647.0;
  switch (kind) {
    case Kind::inputs: return channels(token, 1, "inputs", out);
    case Kind::relays: return channels(token, 3, "relays", out);
    case Kind::seconds: return numeric(token, 0, 86400, 1, out);
    case Kind::interval: return numeric(token, 0, 86400, defaultinterval, out);
    case Kind::mask8: return whole(token, 0, 255, 0, out);
    case Kind::mask16: return whole(token, 0, 65535, 0, out);
    case Kind::readings: return whole(token, 1, longest, 1, out);
    case Kind::sweeps:
      // Tested first, because whole() would refuse this word as an illegal value.
      if (isword(token, "INFINITY", 3)) {
        out.infinite = true;
        return std::nullopt;
      }
      return whole(token, 1, longest, 1, out);
    case Kind::source:
      if (token.kind != scpi::Token::word) return Failure{scpi::datatypeerror, "expected IMMediate or TIMer, not " + token.text};
      if (isword(token, "IMMEDIATE", 3)) {
        out.word = "IMM";
      } else if (isword(token, "TIMER", 3)) {
        out.word = "TIM";
      } else {
        return Failure{scpi::illegalparametervalue, token.text + ": expected IMMediate or TIMer"};
      }
      return std::nullopt;
    case Kind::wait:
      if (!isword(token, "WAIT", 4)) {
        return Failure{token.kind == scpi::Token::word ? scpi::illegalparametervalue : scpi::datatypeerror,
                       token.text + ": expected WAIT"};
      }
      out.word = "WAIT";
      return std::nullopt;
  }
  return Failure{scpi::commanderror, "unknown parameter kind"};
}

}  // namespace

Interpreter::Interpreter(Instrument &instrument) : instrument_(instrument) { compiled(); }

asio::awaitable<std::string> Interpreter::execute(std::shared_ptr<Session> session, std::string_view message) {
  scpi::Parser parser(message);
  std::vector<scpi::Node> path;  // the nodes of the last compound header, less its last
  std::string response;
  bool answered = false;
  while (std::optional<scpi::Unit> unit = parser.next()) {
    scpi::Match best = scpi::Match::none;
    const Entry *entry = nullptr;
    std::vector<scpi::Node> nodes = unit->nodes;
    if (!unit->common && !unit->absolute && !path.empty()) {
      // After a ';', a header continues from the previous one's branch; failing that, from
      // the root.
      std::vector<scpi::Node> relative = path;
      relative.insert(relative.end(), nodes.begin(), nodes.end());
      entry = resolve(relative, *unit, best);
      if (entry != nullptr) nodes = relative;
    }
    if (entry == nullptr) entry = resolve(nodes, *unit, best);
    if (entry == nullptr) {
      session->push(best == scpi::Match::badsuffix ? scpi::headersuffixoutofrange : scpi::undefinedheader, unit->header);
      co_return answered ? response + "\n" : std::string();
    }
    // Keeps the full branch, so that after TRIGger:SOURce IMM the unit TIMer 1 is looked up as
    // TRIGger:TIMer. A common command leaves the path alone, and a header of one node empties it.
    if (!unit->common) path.assign(nodes.begin(), nodes.end() - 1);

    Call call{session, instrument_, {}, answered, std::nullopt};
    std::optional<Failure> failure;
    size_t needed = 0;
    // Parameters are matched to the entry by position, so this count is enough only while an
    // entry's optional parameters come after its required ones.
    for (const Parameter &p : entry->parameters) needed += p.optional ? 0 : 1;
    if (unit->parameters.size() > entry->parameters.size()) {
      failure = Failure{scpi::parameternotallowed, unit->header + " takes " +
                                                       (entry->parameters.empty() ? std::string("no parameter")
                                                                                  : std::to_string(entry->parameters.size()) + " at most")};
    } else if (unit->parameters.size() < needed) {
      failure = Failure{scpi::missingparameter, unit->header + " needs " + std::to_string(needed)};
    }
    call.arguments.resize(entry->parameters.size());
    // Stops at the first failure, so a unit queues one conversion error at most and its handler
    // does not run.
    for (size_t i = 0; !failure && i < unit->parameters.size(); ++i) {
      failure = convert(entry->parameters[i].kind, unit->parameters[i], call.arguments[i]);
    }
    if (failure) {
      session->push(failure->number, failure->detail);
      if (scpi::iscommanderror(failure->number)) co_return answered ? response + "\n" : std::string();
      continue;
    }
    co_await entry->handler(call);
    // A handler that sets no reply adds no separator; an empty reply still counts as an answer.
    if (call.reply) {
      if (answered) response += ';';
      response += *call.reply;
      answered = true;
    }
    // The session may have closed while the handler was suspended; the answers gathered so far are
    // then dropped.
    if (session->closed) co_return std::string();
  }
  // next() also returns nothing when parsing fails. The units it returned before that have already
  // run, so their answers are still sent.
  if (parser.error()) session->push(parser.error()->number, parser.error()->detail);
  co_return answered ? response + "\n" : std::string();
}

}  // namespace service
