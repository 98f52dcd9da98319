/* readswitch.c: a minimal C host of liblxtixor.so, built from the installed header. It
   prints the interface's title and both analog inputs in volts, then switches relay A on
   and reads it back:

     TIXOR en LPT1:
     E. analogique 0: 2.500 V
     E. analogique 1: 1.250 V
     relais A switched on, reads back 1

   Build it for i386 against the installed library (README.md, "Building a host", says how
   pkg-config finds it on amd64 Debian and how the program finds the library at run time):

     gcc -m32 readswitch.c -o readswitch $(pkg-config --cflags --libs lxtixor)

   Run it on the interface (read-write access to /dev/port and CAP_SYS_RAWIO, for instance as
   root), or on the simulator, which takes the place of /dev/port:

     LD_PRELOAD=libtixorsim.so TIXOR_SIM_CH0=512 TIXOR_SIM_CH1=256 ./readswitch

   A failing port device is never a return value: the library reports it on the standard
   error stream and ends the process. The texts are ISO-8859-1; these are plain ASCII. */
#include <lxtixor.h>
#include <stdio.h>

int main(void) {
  printf("%s\n", titre());
  for (int input = 0; input < 2; ++input) printf("%s: %.3f V\n", nead(input), ead(input));
  /* sb answers relay x 100 + value: 1 for relay 0 switched on. */
  if (sb(0, 1) != 1) {
    fprintf(stderr, "readswitch: relay A was not switched\n");
    return 1;
  }
  printf("%s switched on, reads back %d\n", nsb(0), rsb(0));
  return 0;
}
