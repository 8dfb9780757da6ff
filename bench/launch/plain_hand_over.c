/* The floor of the second-launch benchmark: a plain C program that does what
 * a later launch must do and nothing more. It finds the instance folder
 * ($XDG_RUNTIME_DIR), tries the identifier's lock, and, finding it held,
 * sends its command line and working folder as the JSON launch request over
 * the instance socket and ends on the "ok\n" confirmation.
 * Usage: plain_hand_over IDENTIFIER [ARG...]  (exit 0 once handed over) */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static char request[65536];
static size_t used;

static void put(const char* text) {
  size_t n = strlen(text);
  if (used + n < sizeof request) {
    memcpy(request + used, text, n);
    used += n;
  }
}

static void put_string(const char* text) {
  put("\"");
  for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
    char piece[8];
    if (*c == '"' || *c == '\\') {
      piece[0] = '\\';
      piece[1] = (char)*c;
      piece[2] = 0;
    } else if (*c < 0x20) {
      snprintf(piece, sizeof piece, "\\u%04x", *c);
    } else {
      piece[0] = (char)*c;
      piece[1] = 0;
    }
    put(piece);
  }
  put("\"");
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* folder = getenv("XDG_RUNTIME_DIR");
  if (folder == NULL) return 2;
  char lock_path[4096], socket_path[sizeof(((struct sockaddr_un*)0)->sun_path)];
  snprintf(lock_path, sizeof lock_path, "%s/%s.lock", folder, argv[1]);
  snprintf(socket_path, sizeof socket_path, "%s/%s.sock", folder, argv[1]);

  int lock = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) == 0) return 1; /* nobody to hand over to */

  put("{\"args\":[");
  put_string(argv[0]);
  for (int i = 2; i < argc; ++i) {
    put(",");
    put_string(argv[i]);
  }
  char cwd[4096];
  put("],\"cwd\":");
  put_string(getcwd(cwd, sizeof cwd) ? cwd : "");
  put("}");

  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  strncpy(addr.sun_path, socket_path, sizeof addr.sun_path - 1);
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0 || connect(s, (struct sockaddr*)&addr, sizeof addr) != 0) return 3;
  for (size_t sent = 0; sent < used;) {
    ssize_t n = send(s, request + sent, used - sent, MSG_NOSIGNAL);
    if (n <= 0) return 3;
    sent += (size_t)n;
  }
  shutdown(s, SHUT_WR);
  char reply[3];
  size_t got = 0;
  while (got < sizeof reply) {
    ssize_t n = recv(s, reply + got, sizeof reply - got, 0);
    if (n <= 0) break;
    got += (size_t)n;
  }
  return got == 3 && memcmp(reply, "ok\n", 3) == 0 ? 0 : 3;
}
