// The two identification texts (plain ASCII, so ISO-8859-1 as well).
#include "api/exports.h"

namespace lxtixor {
namespace {

constexpr char title[] = "TIXOR en LPT1:";
constexpr char details[] = "so pour TIXOR 10 bits en LPT1:, par Morvandel, le 17 aout 2005";

}  // namespace

const char *titre() { return title; }

const char *detail() { return details; }

}  // namespace lxtixor
