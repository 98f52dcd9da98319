// A small JSON writer: objects, arrays, strings, numbers, booleans and null, indented.
#pragma once

#include <optional>
#include <string>
#include <vector>

class Json {
 public:
  void beginobject(const char *key = nullptr) { open(key, '{'); }
  void endobject() { close('}'); }
  void beginarray(const char *key = nullptr) { open(key, '['); }
  void endarray() { close(']'); }
  void string(const char *key, const std::string &text);
  void number(const char *key, std::optional<double> figure);  // null when empty
  void boolean(const char *key, bool flag);
  const std::string &document() const { return out_; }

 private:
  void open(const char *key, char bracket);
  void close(char bracket);
  void item(const char *key);
  static std::string quoted(const std::string &text);

  std::string out_;
  std::vector<bool> first_;  // per open level: nothing written in it yet
};
