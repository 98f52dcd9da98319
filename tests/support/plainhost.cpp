// A host that loads the library on its own: it links neither the simulator nor the test
// framework, so /dev/port is whatever the process finds there: nothing, the kernel's device,
// or the simulator when it is preloaded (LD_PRELOAD).
//
// Usage: plainhost LIBRARY [titre | ea:N]...
// Prints "loaded", then one line per request: the text of titre, or "ea(N)=<result>".
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exporttypes.h"

using testhost::IntOf;
using testhost::TextOfNothing;

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: plainhost LIBRARY [titre | ea:N]...\n");
    return 64;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  void *library = dlopen(argv[1], RTLD_NOW);
  if (library == nullptr) {
    printf("dlopen failed: %s\n", dlerror());
    return 3;
  }
  printf("loaded\n");
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "titre") == 0) {
      printf("%s\n", reinterpret_cast<TextOfNothing>(dlsym(library, "titre"))());
    } else if (strncmp(argv[i], "ea:", 3) == 0) {
      const int channel = atoi(argv[i] + 3);
      printf("ea(%d)=%d\n", channel, reinterpret_cast<IntOf>(dlsym(library, "ea"))(channel));
    } else {
      fprintf(stderr, "plainhost: unknown request %s\n", argv[i]);
      return 64;
    }
  }
  dlclose(library);
  return 0;
}
