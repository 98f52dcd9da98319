// The README's command and error tables, rendered from the tables of the code.
#include <string>

#include "commands/command.h"

namespace service {

namespace {

// Builds Markdown tables as text, so the documentation follows the tables the service itself uses.
// commandmarkdown walks the command table in its order and turns the parameter kinds of each entry
// into readable syntax, while errormarkdown does the same for the error table with number, text
// and cause.
std::string syntax(const Parameter &parameter) {
  switch (parameter.kind) {
    case Kind::inputs: return "(@0:1)";
    case Kind::relays: return "(@0:3)";
    case Kind::seconds: return "<seconds>|MIN|MAX|DEF";
    case Kind::sweeps: return "<n>|INFinity|MIN|MAX|DEF";
    case Kind::mask8: return "<0-255>";
    case Kind::mask16: return "<0-65535>";
    case Kind::source: return "IMMediate|TIMer";
    case Kind::readings: return "<n>";
    case Kind::wait: return "WAIT";
    case Kind::interval: return "<seconds>|MIN|MAX|DEF";
  }
  // The switch has no default, so a compiler can warn about a new Kind without a case; this return
  // is for a value outside the enumeration.
  return "?";
}

}  // namespace

std::string commandmarkdown() {
  std::string out = "| command | parameters | what it does or answers |\n|---|---|---|\n";
  for (const Entry &entry : commandtable()) {
    std::string parameters;
    for (size_t i = 0; i < entry.parameters.size(); ++i) {
      const Parameter &p = entry.parameters[i];
      std::string text = syntax(p);
      // The comma is added before the brackets, so it belongs to the optional part: `DATA:REMove?`
      // gives `<n>[,WAIT]`.
      if (i > 0) text = "," + text;
      parameters += p.optional ? "[" + text + "]" : text;
    }
    // A command without parameters gets an empty cell rather than a pair of bare backticks.
    out += std::string("| `") + entry.pattern + "` | " + (parameters.empty() ? "" : "`" + parameters + "`") + " | " +
           entry.summary + " |\n";
  }
  return out;
}

std::string errormarkdown() {
  std::string out = "| number | text | when |\n|---|---|---|\n";
  for (const scpi::ErrorInfo &error : scpi::errortable()) {
    out += "| " + std::to_string(static_cast<int>(error.number)) + " | " + error.text + " | " + error.when + " |\n";
  }
  return out;
}

}  // namespace service
