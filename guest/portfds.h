/* How many descriptors of the calling process name the port device /dev/port. */
#ifndef GUEST_PORTFDS_H
#define GUEST_PORTFDS_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int isportdescriptor(int fd) {
  char link[64], target[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return 0;
  target[length] = '\0';
  return strcmp(target, "/dev/port") == 0;
}

/* Ends the process with status 70 when /proc/self/fd cannot be read. */
static int portdescriptors(void) {
  DIR *folder = opendir("/proc/self/fd");
  if (folder == NULL) {
    perror("/proc/self/fd");
    exit(70);
  }
  int count = 0;
  const int own = dirfd(folder);
  struct dirent *entry;
  while ((entry = readdir(folder)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd != own && isportdescriptor(fd)) ++count;
  }
  closedir(folder);
  return count;
}

#endif
