// The functions with integer arguments, for hosts that pass every number as a 64-bit real.
// Arguments are converted first to last by real_to_integer; integer results come back as the
// equal real (always exact), texts as the very address the base function returned. The
// analog variants call the real-result functions: eadouble gives volts, not counts.
#include "api/exports.h"
#include "api/realconversion.h"

namespace lxtixor {

LX_EXPORT double LX_LEFTTORIGHT eadouble(LX_ARGS(double channel)) {
  return ead(LX_ARGS(real_to_channel16(channel)));
}

LX_EXPORT const char *LX_LEFTTORIGHT neadouble(LX_ARGS(double channel)) {
  return nead(LX_ARGS(real_to_channel16(channel)));
}

// The value is handed to sad bit for bit, never loaded into the x87 unit.
LX_EXPORT double LX_LEFTTORIGHT sadouble(LX_ARGS(double channel, RealBits value)) {
  return sad(LX_ARGS(real_to_integer(channel), value));
}

LX_EXPORT const char *LX_LEFTTORIGHT nsadouble(LX_ARGS(double channel)) {
  return nsad(LX_ARGS(real_to_integer(channel)));
}

LX_EXPORT double LX_LEFTTORIGHT rsadouble(LX_ARGS(double channel)) {
  return rsad(LX_ARGS(real_to_integer(channel)));
}

LX_EXPORT double LX_LEFTTORIGHT ebdouble(LX_ARGS(double channel)) {
  return eb(LX_ARGS(real_to_integer(channel)));
}

LX_EXPORT const char *LX_LEFTTORIGHT nebdouble(LX_ARGS(double channel)) {
  return neb(LX_ARGS(real_to_integer(channel)));
}

LX_EXPORT double LX_LEFTTORIGHT sbdouble(LX_ARGS(double relay, double value)) {
  const int32_t relay_number = real_to_integer(relay);
  const int32_t integer_value = real_to_integer(value);
  return sb(LX_ARGS(relay_number, integer_value));
}

LX_EXPORT const char *LX_LEFTTORIGHT nsbdouble(LX_ARGS(double relay)) {
  return nsb(LX_ARGS(real_to_integer(relay)));
}

LX_EXPORT double LX_LEFTTORIGHT rsbdouble(LX_ARGS(double relay)) {
  return rsb(LX_ARGS(real_to_integer(relay)));
}

}  // namespace lxtixor
