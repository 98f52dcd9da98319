// What tixor says when /dev/port does not open: the cause named from the error, the
// capability and the kernel's lockdown mode, and always the way to try with --sim.
#include <gtest/gtest.h>

#include <cerrno>

#include "tixor.h"

namespace {

// Each row gives an errno value, whether the process has CAP_SYS_RAWIO, and the kernel's lockdown
// line, with fragments that the text must contain. Fragments rather than whole texts leave the
// wording between them free. The EPERM rows differ only in capability and lockdown, since that
// error alone does not tell the causes apart.
TEST(DeviceDiagnosis, NamesTheCauseAndTheRemedy) {
  const struct {
    int error;
    bool rawio;
    const char *lockdown;
    std::vector<const char *> says;
  } cases[] = {
      {ENOENT, true, "", {"(ENOENT)", "This system has no /dev/port", "PC that carries the interface"}},
      {EPERM, false, "[none] integrity confidentiality",
       {"(EPERM)", "CAP_SYS_RAWIO", "this process does not have", "setcap cap_sys_rawio+ep",
        "ignores the library path relative to the program", "tixor --library /FULL/PATH/liblxtixor.so COMMAND"}},
      {EPERM, true, "none [integrity] confidentiality", {"locked down", "mode \"integrity\"", "Secure Boot", "even to root"}},
      {EPERM, true, "none integrity [confidentiality]", {"mode \"confidentiality\"", "Secure Boot"}},
      {EPERM, true, "[none] integrity confidentiality", {"although this process has CAP_SYS_RAWIO", "security module"}},
      {EPERM, true, "", {"although this process has CAP_SYS_RAWIO"}},
      {EACCES, true, "", {"(EACCES)", "file permissions of /dev/port", "sudo"}},
      {EIO, true, "", {"(EIO)", "Input/output error"}},
  };
  // The last argument, the library's path, is empty here, so the EPERM row without the capability
  // expects the placeholder /FULL/PATH/liblxtixor.so.
  for (const auto &c : cases) {
    const std::string text = tixor::devicediagnosis(c.error, c.rawio, c.lockdown, "");
    for (const char *expected : c.says) EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    // rfind from position 0 can match only at the start, so this checks the opening words and not
    // just their presence.
    EXPECT_EQ(text.rfind("tixor: the port device /dev/port cannot be opened for reading and writing: ", 0), 0u) << text;
    EXPECT_NE(text.find("tixor --sim COMMAND"), std::string::npos) << text;
  }
}

// The brackets mark the mode in force: "[none] integrity confidentiality" lists the other modes
// but locks nothing, so looking for the word "integrity" alone would mislead. An empty line means
// that no mode is known.
TEST(DeviceDiagnosis, TellsLockdownOnlyWhenItIsInForce) {
  for (const char *lockdown : {"", "[none] integrity confidentiality"}) {
    EXPECT_EQ(tixor::devicediagnosis(EPERM, true, lockdown, "").find("locked down"), std::string::npos) << lockdown;
  }
  EXPECT_EQ(tixor::devicediagnosis(EPERM, false, "none [integrity]", "").find("locked down"), std::string::npos)
      << "without the capability, the missing capability is the cause to fix first";
}

// A known path replaces the placeholder in the suggested command, so that it can be copied as it
// stands.
TEST(DeviceDiagnosis, NamesTheLibraryThatTheCapabilityHidesFromTheLoader) {
  const std::string installed = "/opt/lab/lib/i386-linux-gnu/liblxtixor.so";
  const std::string text = tixor::devicediagnosis(EPERM, false, "", installed);
  EXPECT_NE(text.find("tixor --library " + installed + " COMMAND"), std::string::npos) << text;
  // The advice belongs to the missing capability: with other errors the text leaves it out, even
  // though the capability is absent and the path known here too.
  for (int error : {ENOENT, EACCES, EIO}) {
    EXPECT_EQ(tixor::devicediagnosis(error, false, "", installed).find("--library"), std::string::npos) << error;
  }
}

}  // namespace
