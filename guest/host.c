/* The guest's C host: linked with -llxtixor as a host program is, it makes the calls named on
 * its command line, in order, and prints each result on its own line.
 *
 *   host [CALL]...
 *     ea:N       ea(N)=COUNT
 *     ead:N      ead(N)=VOLTS (%.10g)
 *     sb:R:V     sb(R,V)=RESULT
 *     portfds    portfds=N: how many descriptors of this process name /dev/port
 *     inherit    arms a probe for the next port access: while the library holds /dev/port
 *                open, the host prints "during access: fd F close-on-exec=0|1" and starts
 *                the program portfds (PORTFDS, its path) with fork and exec, which prints
 *                its own count
 *
 * The probe sits in the host's own lseek, which the library's calls reach (the executable
 * exports it, and the executable comes first in symbol lookup) before the one behind it: the
 * library seeks right after it opens the device, so at that moment its descriptor is open. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lxtixor.h"
#include "portfds.h"

static int armed;

static void probe(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  printf("during access: fd %d close-on-exec=%d\n", fd, flags >= 0 && (flags & FD_CLOEXEC) != 0);
  fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    execl(PORTFDS, "portfds", (char *)NULL);
    perror("host: exec");
    _exit(70);
  }
  int status;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    printf("during access: the child failed\n");
  }
}

/* The lseek the library would reach otherwise (the C library's, or a preloaded simulator's),
 * with the probe in front of it when armed. */
__attribute__((visibility("default"))) off_t lseek(int fd, off_t offset, int whence) {
  static off_t (*next)(int, off_t, int);
  if (next == NULL) next = (off_t(*)(int, off_t, int))dlsym(RTLD_NEXT, "lseek");
  if (armed && isportdescriptor(fd)) {
    armed = 0;
    probe(fd);
  }
  return next(fd, offset, whence);
}

int main(int argc, char **argv) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  for (int i = 1; i < argc; ++i) {
    const char *call = argv[i];
    int first, second;
    char end;
    if (sscanf(call, "ea:%d%c", &first, &end) == 1) {
      printf("ea(%d)=%d\n", first, ea(first));
    } else if (sscanf(call, "ead:%d%c", &first, &end) == 1) {
      printf("ead(%d)=%.10g\n", first, ead(first));
    } else if (sscanf(call, "sb:%d:%d%c", &first, &second, &end) == 2) {
      printf("sb(%d,%d)=%d\n", first, second, sb(first, second));
    } else if (strcmp(call, "portfds") == 0) {
      printf("portfds=%d\n", portdescriptors());
    } else if (strcmp(call, "inherit") == 0) {
      armed = 1;
    } else {
      fprintf(stderr, "host: unknown call %s\n", call);
      return 64;
    }
  }
  return 0;
}
