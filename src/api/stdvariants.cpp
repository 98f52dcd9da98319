// The base functions under stdcall, for hosts that only call that convention. Each variant
// hands its arguments on in the same order and returns exactly what the base function gave:
// the same integer, the same text address, the same real.
#include "api/exports.h"

namespace lxtixor {

LX_EXPORT int32_t LX_STDCALL stdea(int32_t channel) { return ea(LX_ARGS(channel)); }

LX_EXPORT const char *LX_STDCALL stdnea(int32_t channel) { return nea(LX_ARGS(channel)); }

LX_EXPORT double LX_STDCALL stdead(int32_t channel) { return ead(LX_ARGS(channel)); }

LX_EXPORT const char *LX_STDCALL stdnead(int32_t channel) { return nead(LX_ARGS(channel)); }

LX_EXPORT int32_t LX_STDCALL stdsa(int32_t channel, int32_t value) { return sa(LX_ARGS(channel, value)); }

// Only the low 16 bits of the slot reach nsa.
LX_EXPORT const char *LX_STDCALL stdnsa(int32_t slot) { return nsa(static_cast<uint16_t>(slot)); }

LX_EXPORT double LX_STDCALL stdsad(int32_t channel, RealBits value) { return sad(LX_ARGS(channel, value)); }

LX_EXPORT const char *LX_STDCALL stdnsad(int32_t channel) { return nsad(LX_ARGS(channel)); }

LX_EXPORT double LX_STDCALL stdrsad(int32_t channel) { return rsad(LX_ARGS(channel)); }

LX_EXPORT int32_t LX_STDCALL stdeb(int32_t channel) { return eb(LX_ARGS(channel)); }

LX_EXPORT const char *LX_STDCALL stdneb(int32_t channel) { return neb(LX_ARGS(channel)); }

LX_EXPORT int32_t LX_STDCALL stdsb(int32_t relay, int32_t value) { return sb(LX_ARGS(relay, value)); }

LX_EXPORT const char *LX_STDCALL stdnsb(int32_t relay) { return nsb(LX_ARGS(relay)); }

LX_EXPORT int32_t LX_STDCALL stdrsb(int32_t relay) { return rsb(LX_ARGS(relay)); }

LX_EXPORT const char *LX_NOARGS stdtitre() { return titre(); }

LX_EXPORT const char *LX_NOARGS stddetail() { return detail(); }

}  // namespace lxtixor
