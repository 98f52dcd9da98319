// The CSV of a recording of both inputs, as tixor record writes it and as the service's
// recordings are downloaded: the header line, then one row per sample, the time since the
// first sample with six decimals and, for inputs 0 and 1, the count and its exact volts.
//   seconds,count0,volts0,count1,volts1
//   0.000000,512,2.5,871,4.2529296875
#pragma once

#include <string>

namespace service {

inline constexpr const char *csvheader = "seconds,count0,volts0,count1,volts1\n";

std::string csvrow(double seconds, int count0, int count1);

// Formats a count's volts exactly (every count has at most ten decimals, no trailing zeros
// but the one after the point): 1.46484375, 2.5, 0.0. The service's answers in volts and
// the tool's take it too.
std::string exactvolts(int count);

}  // namespace service
