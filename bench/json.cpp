/*
 * Builds an indented JSON text in memory, strictly in the order of the calls. Every value and
 * opening bracket passes through item, which takes commas, line breaks and indentation from the
 * stack of open levels, so each level opened must be closed with its own kind.
 */
#include "json.h"

#include <cmath>
#include <cstdio>

void Json::item(const char *key) {
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  if (key != nullptr) out_ += quoted(key) + ": ";
}

void Json::open(const char *key, char bracket) {
  item(key);
  out_ += bracket;
  // Pushed only after item has placed the bracket as an entry of the enclosing level.
  first_.push_back(true);
}

void Json::close(char bracket) {
  const bool empty = first_.back();
  first_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  out_ += bracket;
  if (first_.empty()) out_ += '\n';
}

void Json::string(const char *key, const std::string &text) {
  item(key);
  out_ += quoted(text);
}

void Json::number(const char *key, std::optional<double> figure) {
  item(key);
  // JSON has no notation for NaN or infinity, so they become null as well.
  if (!figure || !std::isfinite(*figure)) {
    out_ += "null";
    return;
  }
  char text[32];
  snprintf(text, sizeof text, "%.6g", *figure);
  out_ += text;
}

void Json::boolean(const char *key, bool flag) {
  item(key);
  out_ += flag ? "true" : "false";
}

std::string Json::quoted(const std::string &text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", ch);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + '"';
}
