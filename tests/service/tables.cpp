// Prints the README's command and error tables, rendered from the code's.
#include <cstdio>

#include "commands/command.h"

int main() {
  std::printf("%s\n%s", service::commandmarkdown().c_str(), service::errormarkdown().c_str());
  return 0;
}
