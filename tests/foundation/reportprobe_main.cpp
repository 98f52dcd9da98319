// Writes one exception report for an address inside this program, to show which module name
// the main program gets under the argv[0] it was started with.
#include "failure/failure.h"

namespace {
__attribute__((noinline)) void reportfromhere() {
  lxtixor::report_exception(lxtixor::EInOutError::class_name, "Fichier introuvable", reinterpret_cast<const void *>(&reportfromhere));
}
}  // namespace

int main() {
  reportfromhere();
  return 0;
}
