/* A client of tixor serve over its Unix socket, for the guest's checks (static, i386):
 *
 *   scpi SOCKET MESSAGE...
 *
 * Sends each MESSAGE as one line and, when it holds a query ('?'), prints the line that
 * answers it; a query that gets no answer within 10 s prints "(no answer)". A MESSAGE
 * "wait:QUERY=ANSWER" sends QUERY every 0.1 s until it is answered ANSWER (20 s at most) and
 * prints the last answer. Exit status 0, or 1 when the socket cannot be reached or closes. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

enum { answerseconds = 10, waitseconds = 20 };

static int connectto(const char *path) {
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (strlen(path) >= sizeof address.sun_path) {
    fprintf(stderr, "scpi: the socket path is too long\n");
    return -1;
  }
  strcpy(address.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
    fprintf(stderr, "scpi: %s: %s\n", path, strerror(errno));
    return -1;
  }
  return fd;
}

static int sendline(int fd, const char *message) {
  char line[1024];
  const int length = snprintf(line, sizeof line, "%s\n", message);
  if (length < 0 || (size_t)length >= sizeof line) return -1;
  for (int done = 0; done < length;) {
    const ssize_t sent = send(fd, line + done, (size_t)(length - done), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return -1;
    done += (int)sent;
  }
  return 0;
}

/* Reads the next line the service sends into `line` (without its newline): 0 when it came, 1
 * when none came in time ("(no answer)"), -1 when the socket closed. */
static int answer(int fd, char *line, size_t size) {
  size_t length = 0;
  for (;;) {
    struct pollfd waiting = {fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, answerseconds * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      snprintf(line, size, "(no answer)");
      return 1;
    }
    char byte;
    const ssize_t got = recv(fd, &byte, 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    if (byte == '\n') {
      line[length] = '\0';
      return 0;
    }
    if (length + 1 < size) line[length++] = byte;
  }
}

/* One message; its answer printed when it is a query. -1 when the connection is gone. */
static int message(int fd, const char *text) {
  char line[65536];
  const char *wait = strncmp(text, "wait:", 5) == 0 ? strrchr(text, '=') : NULL;
  if (wait == NULL) {
    if (sendline(fd, text) != 0) return -1;
    if (strchr(text, '?') == NULL) return 0;
    if (answer(fd, line, sizeof line) < 0) return -1;
    printf("%s\n", line);
    return 0;
  }
  char query[1024];
  snprintf(query, sizeof query, "%.*s", (int)(wait - text - 5), text + 5);
  for (int tries = 0; tries < waitseconds * 10; ++tries) {
    if (sendline(fd, query) != 0 || answer(fd, line, sizeof line) < 0) return -1;
    if (strcmp(line, wait + 1) == 0) break;
    usleep(100000);
  }
  printf("%s\n", line);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: scpi SOCKET MESSAGE...\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  const int fd = connectto(argv[1]);
  if (fd == -1) return 1;
  for (int i = 2; i < argc; ++i) {
    if (message(fd, argv[i]) != 0) {
      fprintf(stderr, "scpi: the connection ended at \"%s\"\n", argv[i]);
      return 1;
    }
  }
  close(fd);
  return 0;
}
