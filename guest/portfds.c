/* Prints "portfds=N": how many descriptors this process was started with name /dev/port.
 * The guest's host runs it with fork and exec while the library holds the device open, to
 * show what a program started at that moment inherits. Static, so that it loads no library. */
#include "portfds.h"

int main(void) {
  printf("portfds=%d\n", portdescriptors());
  return 0;
}
