// lxtixor.hpp, on which the tool is built: every slot of its Exports is the library's function
// of the same name (the header makes both the slots and their lookup from one list, which a
// name paired with the wrong slot would break), and its typed calls answer as the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host.h"
#include "lxtixor.hpp"

namespace {

TEST(LxtixorHpp, EverySlotHoldsTheExportOfItsName) {
  tixorsim::reset(0x4C, 300, 871);
  lxtixor::Library library(testhost::librarypath());
  const lxtixor::Exports &raw = library.raw();
  const struct {
    const char *name;
    void *slot;
  } slots[] = {
#define SLOT(name) {#name, reinterpret_cast<void *>(raw.name)}
      SLOT(ea),       SLOT(nea),       SLOT(ead),      SLOT(nead),      SLOT(pead),      SLOT(sa),
      SLOT(nsa),      SLOT(sad),       SLOT(nsad),     SLOT(rsa),       SLOT(rsad),      SLOT(psad),
      SLOT(eb),       SLOT(neb),       SLOT(sb),       SLOT(nsb),       SLOT(rsb),       SLOT(titre),
      SLOT(detail),   SLOT(stdea),     SLOT(stdnea),   SLOT(stdead),    SLOT(stdnead),   SLOT(stdsa),
      SLOT(stdnsa),   SLOT(stdsad),    SLOT(stdnsad),  SLOT(stdrsad),   SLOT(stdeb),     SLOT(stdneb),
      SLOT(stdsb),    SLOT(stdnsb),    SLOT(stdrsb),   SLOT(stdtitre),  SLOT(stddetail), SLOT(eadouble),
      SLOT(neadouble), SLOT(sadouble), SLOT(nsadouble), SLOT(rsadouble), SLOT(ebdouble), SLOT(nebdouble),
      SLOT(sbdouble), SLOT(nsbdouble), SLOT(rsbdouble),
#undef SLOT
  };
  static_assert(sizeof(lxtixor::Exports) == 45 * sizeof(void *), "one slot per export, nothing else");
  ASSERT_EQ(std::size(slots), 45u);
  void *handle = dlopen(testhost::librarypath(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  for (const auto &entry : slots) EXPECT_EQ(entry.slot, dlsym(handle, entry.name)) << entry.name;
  dlclose(handle);
}

TEST(LxtixorHpp, TypedCallsAnswerAsTheLibrary) {
  tixorsim::reset(0x4C, 300, 871);
  lxtixor::Library library(testhost::librarypath());
  EXPECT_EQ(library.read(0).count, 300);
  EXPECT_EQ(library.read(1).volts, 871 * 5.0 / 1024.0);
  EXPECT_EQ(library.inputname(lxtixor::reinitaction), "R\u00e9initialisation");
  library.relay(2, true);
  EXPECT_TRUE(library.relay(2));
  EXPECT_FALSE(library.relay(1));
  EXPECT_THROW(library.read(2), std::out_of_range);
  EXPECT_THROW(library.relay(4, true), std::out_of_range);
  EXPECT_THROW(lxtixor::Library("/nonexistent/liblxtixor.so"), lxtixor::LoadError);
}

}  // namespace
