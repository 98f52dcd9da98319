// A host for the simulator's tests that must run as a program of its own: a process that
// joins a shared interface, ends in the middle of a read, or sets a locale before the
// simulator's first use. It links the simulator; its settings come from the environment.
//
// Usage: simprobe REQUEST...   with each request one of
//   load         loads the library (its start-up runs on the port)
//   ea:N         prints "ea(N)=COUNT"
//   sb:V:R       switches relay R to V
//   w:BYTE       writes BYTE (decimal or 0x hex) to the data register, one access of its own
//   status       prints "status=0xNN", the status register read in one access
//   data         prints "data=0xNN", the data register as the simulator holds it
//   locale       setlocale(LC_ALL, ""), prints "decimal=C" with the locale's decimal point C
//   pipetrace    sends the simulator's text trace into a pipe (TIXOR_SIM_TRACE), before its
//                first use; the probe holds the pipe's reading end
//   reentry      makes the trace's pipe lose its reader, so that the simulator's next trace
//                line raises SIGPIPE in the midst of a call on the device, with a handler that
//                calls ea(1) there; then prints "ea(0)=COUNT" and "handler: ea(1)=COUNT"
// Ends itself (SIGALRM) after 60 s, so that a hang fails a test instead of stopping it.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tixorsim.h"

namespace {

using AnalogInput = int(__attribute__((stdcall)) *)(int);
using Switch = int(__attribute__((stdcall)) *)(int value, int relay);  // left-to-right

void *library;
int tracereader = -1;
volatile sig_atomic_t handlerread = -1;

void readinhandler(int) {
  if (handlerread == -1) handlerread = reinterpret_cast<AnalogInput>(dlsym(library, "ea"))(1);
}

void *symbol(const char *name) {
  void *address = library == nullptr ? nullptr : dlsym(library, name);
  if (address == nullptr) {
    fprintf(stderr, "simprobe: %s before load\n", name);
    exit(64);
  }
  return address;
}

int portbyte(off_t port, int value) {
  const int fd = open("/dev/port", O_RDWR | O_CLOEXEC);
  unsigned char byte = static_cast<unsigned char>(value);
  const ssize_t moved = value < 0 ? pread(fd, &byte, 1, port) : pwrite(fd, &byte, 1, port);
  close(fd);
  return moved == 1 ? byte : -1;
}

}  // namespace

int main(int argc, char **argv) {
  alarm(60);
  setvbuf(stdout, nullptr, _IONBF, 0);
  for (int i = 1; i < argc; ++i) {
    const char *request = argv[i];
    int a = 0, b = 0;
    if (strcmp(request, "load") == 0) {
      library = dlopen(LXTIXOR_PATH, RTLD_NOW);
      if (library == nullptr) {
        fprintf(stderr, "simprobe: %s\n", dlerror());
        return 3;
      }
    } else if (sscanf(request, "ea:%d", &a) == 1) {
      printf("ea(%d)=%d\n", a, reinterpret_cast<AnalogInput>(symbol("ea"))(a));
    } else if (sscanf(request, "sb:%d:%d", &a, &b) == 2) {
      reinterpret_cast<Switch>(symbol("sb"))(a, b);
    } else if (strncmp(request, "w:", 2) == 0) {
      portbyte(888, static_cast<int>(strtol(request + 2, nullptr, 0)));
    } else if (strcmp(request, "status") == 0) {
      printf("status=0x%02X\n", portbyte(889, -1));
    } else if (strcmp(request, "data") == 0) {
      printf("data=0x%02X\n", tixorsim_dataregister());
    } else if (strcmp(request, "locale") == 0) {
      if (setlocale(LC_ALL, "") == nullptr) {
        fprintf(stderr, "simprobe: the locale of the environment cannot be set\n");
        return 65;
      }
      printf("decimal=%s\n", localeconv()->decimal_point);
    } else if (strcmp(request, "pipetrace") == 0) {
      int trace[2];
      if (pipe(trace) != 0) return 66;
      char path[64];
      snprintf(path, sizeof path, "/proc/self/fd/%d", trace[1]);
      setenv("TIXOR_SIM_TRACE", path, 1);
      tixorsim_accesses();  // the simulator's first use: it opens the trace
      close(trace[1]);
      tracereader = trace[0];
    } else if (strcmp(request, "reentry") == 0) {
      struct sigaction action = {};
      action.sa_handler = readinhandler;
      sigaction(SIGPIPE, &action, nullptr);
      close(tracereader);
      printf("ea(0)=%d\n", reinterpret_cast<AnalogInput>(symbol("ea"))(0));
      printf("handler: ea(1)=%d\n", static_cast<int>(handlerread));
    } else {
      fprintf(stderr, "simprobe: unknown request %s\n", request);
      return 64;
    }
  }
  return 0;
}
