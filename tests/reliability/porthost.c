/* A plain C host: loads the library given as its first argument and makes the calls named by
 * the others, printing each result. Used with the real system calls (no simulator) and
 * under the memory checker.
 *
 *   porthost LIBRARY CALL...    CALL is one of ea0 ea1 ea2 ea3 sb11 sb20 texts
 *
 * It writes "loaded" to its standard output right after dlopen, so that a system call trace
 * can tell the load from the calls. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef int(__attribute__((stdcall)) * channelfunction)(int channel);
/* Left-to-right with two arguments: the stdcall image of the reversed list. */
typedef int(__attribute__((stdcall)) * relayfunction)(int value, int relay);
typedef const char *(*textfunction)(void);

static void *need(void *handle, const char *name) {
  void *address = dlsym(handle, name);
  if (address == NULL) {
    fprintf(stderr, "porthost: no export %s\n", name);
    _exit(70);
  }
  return address;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: porthost LIBRARY [ea0|ea1|ea2|ea3|sb11|sb20|texts]...\n");
    return 64;
  }
  void *handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "porthost: %s\n", dlerror());
    return 69;
  }
  static const char loaded[] = "loaded\n";
  if (write(1, loaded, sizeof loaded - 1) < 0) return 71;
  channelfunction ea = (channelfunction)need(handle, "ea");
  relayfunction sb = (relayfunction)need(handle, "sb");
  textfunction titre = (textfunction)need(handle, "titre");
  textfunction detail = (textfunction)need(handle, "detail");
  for (int i = 2; i < argc; ++i) {
    const char *call = argv[i];
    if (strncmp(call, "ea", 2) == 0 && call[2] >= '0' && call[2] <= '3' && call[3] == '\0') {
      printf("ea(%c)=%d\n", call[2], ea(call[2] - '0'));
    } else if (strcmp(call, "sb11") == 0) {
      printf("sb(1,1)=%d\n", sb(1, 1));
    } else if (strcmp(call, "sb20") == 0) {
      printf("sb(2,0)=%d\n", sb(2, 0));
    } else if (strcmp(call, "texts") == 0) {
      printf("%s|%s\n", titre(), detail());
    } else {
      fprintf(stderr, "porthost: unknown call %s\n", call);
      return 64;
    }
    fflush(stdout);
  }
  dlclose(handle);
  return 0;
}
