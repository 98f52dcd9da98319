// The base functions as the library's own code calls them (the variants forward to these).
// Left-to-right functions are called through LX_ARGS, first argument first.
#pragma once

#include <cstdint>

#include "api/export.h"

namespace lxtixor {

// Answer for a channel number or action that a function does not support.
constexpr int32_t unavailable = -777;
constexpr double unavailable_real = -777.0;

// Whether `number` is one of the `count` numbers 0 to count - 1. Every other 32-bit number,
// negative ones included, is out: the one check of a channel or relay number.
constexpr bool in_range(int32_t number, uint32_t count) { return static_cast<uint32_t>(number) < count; }

// Analog inputs.
LX_EXPORT int32_t LX_LEFTTORIGHT ea(LX_ARGS(int32_t channel));
LX_EXPORT const char *LX_LEFTTORIGHT nea(LX_ARGS(int32_t channel));
LX_EXPORT double LX_LEFTTORIGHT ead(LX_ARGS(int32_t channel));
LX_EXPORT const char *LX_LEFTTORIGHT nead(LX_ARGS(int32_t channel));
LX_EXPORT const double *LX_REGISTER pead(int32_t channel);

// Analog outputs.
LX_EXPORT int32_t LX_LEFTTORIGHT sa(LX_ARGS(int32_t channel, int32_t value));
LX_EXPORT const char *LX_REGISTER nsa(int32_t ax);
LX_EXPORT double LX_LEFTTORIGHT sad(LX_ARGS(int32_t channel, RealBits value));
LX_EXPORT const char *LX_LEFTTORIGHT nsad(LX_ARGS(int32_t channel));
LX_EXPORT int32_t LX_LEFTTORIGHT rsa(LX_ARGS(int32_t channel));
LX_EXPORT double LX_LEFTTORIGHT rsad(LX_ARGS(int32_t channel));
LX_EXPORT const double *LX_REGISTER psad(int32_t channel, const RealBits *value);

// Binary inputs and relay outputs.
LX_EXPORT int32_t LX_LEFTTORIGHT eb(LX_ARGS(int32_t channel));
LX_EXPORT const char *LX_LEFTTORIGHT neb(LX_ARGS(int32_t channel));
LX_EXPORT int32_t LX_LEFTTORIGHT sb(LX_ARGS(int32_t relay, int32_t value));
LX_EXPORT const char *LX_LEFTTORIGHT nsb(LX_ARGS(int32_t relay));
LX_EXPORT int32_t LX_LEFTTORIGHT rsb(LX_ARGS(int32_t relay));

// Identification.
LX_EXPORT const char *LX_NOARGS titre();
LX_EXPORT const char *LX_NOARGS detail();

}  // namespace lxtixor
