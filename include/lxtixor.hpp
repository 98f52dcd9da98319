// lxtixor.hpp: liblxtixor.so for C++ hosts that load it at run time (header only, i386).
//
//   #include <lxtixor.hpp>
//   lxtixor::Library tixor;                    // dlopen("liblxtixor.so"), or a path of your own
//   lxtixor::Reading r = tixor.read(0);        // r.count 0-1023, r.volts 0.0-4.995
//   tixor.relay(2, true);                      // "relais C" on
//   bool on = tixor.relay(2);                  // read back: what was last commanded
//   std::cout << tixor.inputname(3);           // "Réinitialisation", in UTF-8
//   tixor.raw().ead(1);                        // any of the 45 functions, as exported
//
// Loading runs the library's start-up on the port. A missing library or function is thrown
// as lxtixor::LoadError with the loader's text; a channel number that a typed call does not
// take is thrown as std::out_of_range before anything reaches the library. What no exception
// can report is a failing port device: inside a call the library writes its report to the
// standard error stream and ends the process (see lxtixor.h). A tool that wants a friendlier
// answer checks that /dev/port opens for reading and writing before it constructs a Library.
//
// The raw functions keep the library's calling conventions, which the pointer types carry.
// The five two-argument left-to-right functions sa, sad, sb, sadouble and sbdouble are
// stdcall pointers with their parameters reversed: raw().sb(value, relay). Every other raw
// function takes its arguments in the order of the library's table.
//
// Not thread-safe, like the library: one thread at a time, and one Library per process (a
// second dlopen of the same file shares its state).
#pragma once

#if defined(LXTIXOR_H) && !defined(LXTIXOR_NO_MACROS)
#error "lxtixor.hpp: include it before lxtixor.h, or define LXTIXOR_NO_MACROS: the raw members sa, sb, ... clash with the macros of lxtixor.h"
#endif
#ifndef LXTIXOR_NO_MACROS
#define LXTIXOR_NO_MACROS
#endif
#include "lxtixor.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace lxtixor {

// The library's answer for a channel or action it does not support.
inline constexpr int32_t unavailable = LXTIXOR_UNAVAILABLE;

// Channel numbers of each family.
inline constexpr int analoginputs = 2;        // 0 and 1
inline constexpr int restoreaction = LXTIXOR_RESTORE_PRINTER;  // "RAZ pour impression"
inline constexpr int reinitaction = LXTIXOR_REINITIALISE;      // "Réinitialisation"
inline constexpr int analogoutputs = 1;       // 0, fictitious
inline constexpr int binaryinputs = 2;        // 0 and 1, fictitious
inline constexpr int relays = LXTIXOR_RELAYS; // 0 to 3
inline constexpr int countmax = LXTIXOR_COUNT_MAX;

// The volts of a converter count, as the library computes them.
inline constexpr double tovolts(int count) { return count * 5.0 / 1024.0; }

// The library cannot be loaded, or lacks one of its functions.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The 45 exported functions, in the order of the library's table, as one list that both the
// Exports struct and the lookup in Library are made of: X(NAME, DECLARED), NAME being the
// exported symbol and DECLARED the function of lxtixor.h whose type (and so whose calling
// convention) it has. For the five two-argument left-to-right functions that is the reversed
// binding, which takes the value first.
#define LXTIXOR_HPP_EXPORTS(X)                                                                  \
  X(ea, ea) X(nea, nea) X(ead, ead) X(nead, nead) X(pead, pead)                                 \
  X(sa, lxtixor_sa_reversed) X(nsa, nsa) X(sad, lxtixor_sad_reversed) X(nsad, nsad)             \
  X(rsa, rsa) X(rsad, rsad) X(psad, psad)                                                       \
  X(eb, eb) X(neb, neb) X(sb, lxtixor_sb_reversed) X(nsb, nsb) X(rsb, rsb)                      \
  X(titre, titre) X(detail, detail)                                                             \
  X(stdea, stdea) X(stdnea, stdnea) X(stdead, stdead) X(stdnead, stdnead)                       \
  X(stdsa, stdsa) X(stdnsa, stdnsa) X(stdsad, stdsad) X(stdnsad, stdnsad) X(stdrsad, stdrsad)   \
  X(stdeb, stdeb) X(stdneb, stdneb) X(stdsb, stdsb) X(stdnsb, stdnsb) X(stdrsb, stdrsb)         \
  X(stdtitre, stdtitre) X(stddetail, stddetail)                                                 \
  X(eadouble, eadouble) X(neadouble, neadouble) X(sadouble, lxtixor_sadouble_reversed)          \
  X(nsadouble, nsadouble) X(rsadouble, rsadouble) X(ebdouble, ebdouble) X(nebdouble, nebdouble) \
  X(sbdouble, lxtixor_sbdouble_reversed) X(nsbdouble, nsbdouble) X(rsbdouble, rsbdouble)

// The 45 exported functions, with the types (and so the calling conventions) they have. The
// five reversed ones are called value first: raw().sb(value, relay).
struct Exports {
#define LXTIXOR_HPP_SLOT(name, declared) decltype(&::declared) name;
  LXTIXOR_HPP_EXPORTS(LXTIXOR_HPP_SLOT)
#undef LXTIXOR_HPP_SLOT
};

// The library's texts are ISO-8859-1: every byte is the code point of the same number.
inline std::string utf8(const char *latin1) {
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(latin1); *p != 0; ++p) {
    if (*p < 0x80) {
      out += static_cast<char>(*p);
    } else {
      out += static_cast<char>(0xC0 | (*p >> 6));
      out += static_cast<char>(0x80 | (*p & 0x3F));
    }
  }
  return out;
}

// One conversion of an input.
struct Reading {
  int channel;
  int count;     // 0-1023
  double volts;  // count * 5 / 1024
};

class Library {
 public:
  static constexpr const char *defaultpath = "liblxtixor.so";

  // Loads the library (a name without "/" is searched by the loader, as dlopen does) and
  // resolves all 45 functions.
  explicit Library(const std::string &path = defaultpath) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw LoadError("cannot load " + path + ": " + dlerror());
    try {
      resolve();
    } catch (...) {
      dlclose(handle_);
      throw;
    }
  }
  ~Library() { dlclose(handle_); }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  const Exports &raw() const { return raw_; }

  // The file the loader loaded, with its directories.
  std::string path() const {
    link_map *map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
    return map->l_name;
  }

  std::string title() const { return utf8(raw_.titre()); }
  std::string detail() const { return utf8(raw_.detail()); }

  // One conversion of input 0 or 1 (both converters run; the other count is dropped).
  Reading read(int input) const {
    check("analog input", input, analoginputs);
    const int count = raw_.ea(input);
    return {input, count, tovolts(count)};
  }
  int count(int input) const { return read(input).count; }
  double volts(int input) const {
    check("analog input", input, analoginputs);
    return raw_.ead(input);
  }

  // "RAZ pour impression": puts back the data register found at load, for a printer.
  void restoreprinter() const { action(restoreaction); }
  // "Réinitialisation": saves the data register again and sets the interface's levels.
  void reinitialise() const { action(reinitaction); }

  // Switches a relay. The library drives all four relay lines at each switch, the others to
  // what this process last commanded for them (off after the load).
  void relay(int number, bool on) const {
    check("relay", number, relays);
    const int32_t echo = raw_.sb(on ? 1 : 0, number);
    if (echo != number * 100 + (on ? 1 : 0)) {
      throw std::runtime_error("relay " + std::to_string(number) + ": the library answered " + std::to_string(echo));
    }
  }
  // What this process last commanded for a relay (the library reads nothing back).
  bool relay(int number) const {
    check("relay", number, relays);
    return raw_.rsb(number) == 1;
  }

  // Names, in UTF-8. Analog inputs take 0 to 3 (2 and 3 being the two actions).
  std::string inputname(int channel) const {
    check("analog input or action", channel, reinitaction + 1);
    return utf8(raw_.nea(channel));
  }
  std::string inputlabel(int channel) const {
    check("analog input or action", channel, reinitaction + 1);
    return utf8(raw_.nead(channel));
  }
  std::string outputname(int channel) const {
    check("analog output", channel, analogoutputs);
    return utf8(raw_.nsad(channel));
  }
  std::string binaryinputname(int channel) const {
    check("binary input", channel, binaryinputs);
    return utf8(raw_.neb(channel));
  }
  std::string relayname(int number) const {
    check("relay", number, relays);
    return utf8(raw_.nsb(number));
  }

  // The fictitious ones: the output reads back 2, the binary inputs 0 and 1.
  int outputvalue(int channel) const {
    check("analog output", channel, analogoutputs);
    return raw_.rsa(channel);
  }
  int binaryinput(int channel) const {
    check("binary input", channel, binaryinputs);
    return raw_.eb(channel);
  }

 private:
  static void check(const char *what, int number, int count) {
    if (number < 0 || number >= count) {
      throw std::out_of_range(std::string(what) + " " + std::to_string(number) + " does not exist: expected 0 to " +
                              std::to_string(count - 1));
    }
  }

  void action(int channel) const {
    const int32_t answer = raw_.ea(channel);
    if (answer != unavailable) {
      throw std::runtime_error("action " + std::to_string(channel) + ": the library answered " + std::to_string(answer));
    }
  }

  template <typename F>
  void find(F &slot, const char *name) {
    dlerror();
    void *address = dlsym(handle_, name);
    if (address == nullptr) {
      // Copied at once: the loader may reuse the text's storage in the next call (dlinfo).
      const char *error = dlerror();
      const std::string why = error != nullptr ? error : "its address is null";
      throw LoadError(path() + " has no function " + name + ": " + why);
    }
    slot = reinterpret_cast<F>(address);
  }

  void resolve() {
#define LXTIXOR_HPP_FIND(name, declared) find(raw_.name, #name);
    LXTIXOR_HPP_EXPORTS(LXTIXOR_HPP_FIND)
#undef LXTIXOR_HPP_FIND
  }

  void *handle_;
  Exports raw_{};
};

}  // namespace lxtixor

#undef LXTIXOR_HPP_EXPORTS
