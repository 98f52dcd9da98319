// What a host sees of the library, on the simulated interface: the identification texts,
// the start-up's traffic, both inputs as counts and volts, the names of every family, relays
// switched and read back, and the data-register traffic of one converter read.
//
// Usage: tixor-demo BUILD_DIR   (the folder that holds liblxtixor.so)
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tixorsim.h"

namespace {

using Text = const char *;
using IntOfInt = int(__attribute__((stdcall)) *)(int);
using RealOfInt = double(__attribute__((stdcall)) *)(int);
using TextOfInt = Text(__attribute__((stdcall)) *)(int);
using NoArgs = Text (*)();
// sb is left-to-right: declared as stdcall with the arguments reversed.
using Switch = int(__attribute__((stdcall)) *)(int value, int relay);

// The library's texts are ISO-8859-1; the terminal wants UTF-8.
std::string utf8(Text latin1) {
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(latin1); *p; ++p) {
    if (*p < 0x80) {
      out += static_cast<char>(*p);
    } else {
      out += static_cast<char>(0xC0 | (*p >> 6));
      out += static_cast<char>(0x80 | (*p & 0x3F));
    }
  }
  return out;
}

void printtraffic(const char *what) {
  std::printf("%s:", what);
  for (const tixorsim::Transfer &t : tixorsim::transfers()) {
    std::printf(" %s%d=%02X", t.write ? "W" : "R", t.port, t.value);
  }
  std::printf("\n");
}

template <typename F>
F find(void *library, const char *name) {
  void *address = dlsym(library, name);
  if (address == nullptr) {
    std::fprintf(stderr, "tixor-demo: the library has no export %s\n", name);
    std::exit(1);
  }
  return reinterpret_cast<F>(address);
}

}  // namespace

int main(int argc, char **argv) {
  const std::string library = std::string(argc > 1 ? argv[1] : ".") + "/liblxtixor.so";
  constexpr int found = 0x4C;
  constexpr unsigned count0 = 300, count1 = 871;
  tixorsim::reset(found, count0, count1);
  std::printf("Simulated interface: data register 0x%02X at load, inputs %u and %u counts\n", found, count0,
              count1);

  void *handle = dlopen(library.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    std::fprintf(stderr, "tixor-demo: %s\n", dlerror());
    return 1;
  }
  printtraffic("Start-up traffic");
  std::printf("titre:  %s\n", utf8(find<NoArgs>(handle, "titre")()).c_str());
  std::printf("detail: %s\n\n", utf8(find<NoArgs>(handle, "detail")()).c_str());

  auto ea = find<IntOfInt>(handle, "ea");
  auto ead = find<RealOfInt>(handle, "ead");
  auto nea = find<TextOfInt>(handle, "nea");
  for (int channel = 0; channel < 2; ++channel) {
    const int count = ea(channel);
    const double volts = ead(channel);
    std::printf("%s: %4d counts, %.4f V\n", utf8(nea(channel)).c_str(), count, volts);
  }

  std::printf("\nChannel names:\n");
  const struct {
    const char *family;
    const char *function;
    int channels;
  } families[] = {{"analog inputs", "nea", 5}, {"analog inputs", "nead", 5}, {"analog output", "nsad", 2},
                  {"binary inputs", "neb", 3}, {"relays", "nsb", 5}};
  for (const auto &f : families) {
    auto name = find<TextOfInt>(handle, f.function);
    std::printf("  %-13s %-4s:", f.family, f.function);
    for (int channel = 0; channel < f.channels; ++channel) {
      std::printf(" %d=\"%s\"", channel, utf8(name(channel)).c_str());
    }
    std::printf("\n");
  }

  auto sb = find<Switch>(handle, "sb");
  auto rsb = find<IntOfInt>(handle, "rsb");
  // Arguments of sb are written here as the host's stack image: value first, relay second.
  const int first = sb(1, 0);
  const int second = sb(1, 2);
  const int third = sb(0, 3);
  std::printf("\nRelays: sb(0, 1) = %d, sb(2, 1) = %d, sb(3, 0) = %d\n", first, second, third);
  std::printf("  read back:");
  for (int relay = 0; relay < 4; ++relay) std::printf(" rsb(%d) = %d", relay, rsb(relay));
  std::printf("\n  data register: 0x%02X\n", tixorsim_dataregister());

  tixorsim_cleartrace();
  const int count = ea(0);
  std::printf("\nOne converter read, ea(0) = %d: %u accesses\n", count, static_cast<unsigned>(tixorsim::transfers().size()));
  std::printf("  bytes written to the data register:");
  for (int byte : tixorsim::datawrites()) std::printf(" %02X", byte);
  std::printf("\n");

  dlclose(handle);
  return 0;
}
