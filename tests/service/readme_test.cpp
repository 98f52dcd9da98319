// The README's command and error tables are the code's: rendered from the tables the service
// runs, they must stand in the README between their markers, word for word.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/command.h"

namespace {

std::string between(const std::string &text, const std::string &name) {
  const std::string open = "<!-- " + name + " (rendered from the code; tests/service/readme_test.cpp) -->\n";
  const std::string close = "<!-- end of " + name + " -->";
  const size_t begin = text.find(open), end = text.find(close);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "(no " + name + " markers)";
  return text.substr(begin + open.size(), end - begin - open.size());
}

TEST(Readme, CommandAndErrorTablesAreTheCodes) {
  std::ifstream file(README_PATH);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(between(text.str(), "command table"), service::commandmarkdown())
      << "replace the README's table with the text above (tixor-servicetables prints it)";
  EXPECT_EQ(between(text.str(), "error table"), service::errormarkdown());
}

}  // namespace
