// readswitch.cpp: the same host in C++, with lxtixor.hpp, which loads the library at run time
// with dlopen and offers typed calls. It prints the interface's title and both analog inputs
// in volts, then switches relay A on and reads it back:
//
//   TIXOR en LPT1:
//   E. analogique 0: 2.500 V
//   E. analogique 1: 1.250 V
//   relais A switched on, reads back 1
//
// lxtixor.hpp needs C++17 and the dynamic loader (-ldl); the library is found by the loader,
// or given as the first argument:
//
//   g++ -m32 -std=c++17 readswitch.cpp -o readswitch-cpp $(pkg-config --cflags lxtixor) -ldl
//   LD_PRELOAD=libtixorsim.so TIXOR_SIM_CH0=512 TIXOR_SIM_CH1=256 ./readswitch-cpp
//   ./readswitch-cpp /usr/local/lib/i386-linux-gnu/liblxtixor.so
//
// A missing library or function is an exception; a failing port device is not: the library
// reports it on the standard error stream and ends the process. Names come back in UTF-8.
#include <lxtixor.hpp>

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
  try {
    const lxtixor::Library tixor(argc > 1 ? argv[1] : lxtixor::Library::defaultpath);
    std::printf("%s\n", tixor.title().c_str());
    for (int input = 0; input < lxtixor::analoginputs; ++input) {
      std::printf("%s: %.3f V\n", tixor.inputlabel(input).c_str(), tixor.volts(input));
    }
    tixor.relay(0, true);
    std::printf("%s switched on, reads back %d\n", tixor.relayname(0).c_str(), tixor.relay(0) ? 1 : 0);
    return 0;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "readswitch: %s\n", error.what());
    return 1;
  }
}
