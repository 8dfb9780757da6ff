#define _GNU_SOURCE
#include "instance_claim.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

/* How long a later launch keeps trying to reach the instance that holds the
 * lock, and how long one exchange may take however the bytes trickle in. */
enum { HAND_OVER_PATIENCE_MS = 5000, CONNECTION_DEADLINE_MS = 5000, RETRY_PAUSE_MS = 50 };

static const char CONFIRMATION[] = "ok\n";

static void set_error(char* error, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(error, size, format, args);
  va_end(args);
}

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static int usable_folder(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

/* A folder on the way to the instance folder: ours, and writable by no one
 * else, so no other user can have made or can replace what lies in it. */
static int private_parent(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 022) == 0;
}

/* Makes `path` (mode 0700) unless it exists; then it must be a private
 * parent. */
static int make_private_parent(const char* path, char* error, size_t error_size) {
  if (mkdir(path, 0700) != 0 && errno != EEXIST) {
    set_error(error, error_size, "Failed to create instance folder %s: %s", path, strerror(errno));
    return -1;
  }
  if (!private_parent(path)) {
    set_error(error, error_size, "instance folder %s is not private to this user", path);
    return -1;
  }
  return 0;
}

/* The folder the state folder lies in: $XDG_STATE_HOME when it is absolute,
 * else "<home>/.local/state", its missing parts made below the home folder. */
static int state_home(char* out, size_t size, char* error, size_t error_size) {
  const char* state = getenv("XDG_STATE_HOME");
  if (state != NULL && state[0] == '/') {
    if (strlen(state) >= size) {
      set_error(error, error_size, "instance folder path too long");
      return -1;
    }
    strcpy(out, state);
    return make_private_parent(out, error, error_size);
  }
  const char* home = getenv("HOME");
  if (home == NULL || home[0] != '/') {
    const struct passwd* user = getpwuid(getuid());
    home = user != NULL ? user->pw_dir : NULL;
  }
  if (home == NULL || home[0] != '/') {
    set_error(error, error_size, "No instance folder: XDG_RUNTIME_DIR is not usable and the home folder is unknown");
    return -1;
  }
  if (!private_parent(home)) {
    set_error(error, error_size,
              "No instance folder: XDG_RUNTIME_DIR is not usable and the home folder %s is not private to this user",
              home);
    return -1;
  }
  const int n = snprintf(out, size, "%s/.local", home);
  if (n < 0 || (size_t)n + sizeof "/state" > size) {
    set_error(error, error_size, "instance folder path too long");
    return -1;
  }
  if (make_private_parent(out, error, error_size) != 0) return -1;
  strcat(out, "/state");
  return make_private_parent(out, error, error_size);
}

int instance_claim_folder(const char* identifier, char* folder, size_t folder_size, char* error, size_t error_size) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != NULL && runtime[0] == '/' && usable_folder(runtime) && strlen(runtime) < folder_size) {
    strcpy(folder, runtime);
    return 0;
  }
  /* Without a runtime folder, the program's state folder under the user's
   * home: a shared temporary folder would let another user make the folder
   * first. */
  char state[PATH_MAX];
  if (state_home(state, sizeof state, error, error_size) != 0) return -1;
  const int n = snprintf(folder, folder_size, "%s/%s", state, identifier);
  if (n < 0 || (size_t)n >= folder_size) {
    set_error(error, error_size, "instance folder path too long");
    return -1;
  }
  if (mkdir(folder, 0700) != 0 && errno != EEXIST) {
    set_error(error, error_size, "Failed to create instance folder %s: %s", folder, strerror(errno));
    return -1;
  }
  if (!usable_folder(folder)) {
    set_error(error, error_size, "instance folder %s is not private to this user", folder);
    return -1;
  }
  return 0;
}

static int wait_readable(int fd, long long deadline) {
  struct pollfd p = {fd, POLLIN, 0};
  for (;;) {
    long long left = deadline - now_ms();
    if (left < 0) left = 0;
    const int r = poll(&p, 1, (int)left);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

/* One attempt to hand `request` to the listening instance; 0 once it
 * confirmed, else -1 with the error text. */
static int hand_over(const struct sockaddr_un* addr, const char* request, size_t length, char* error, size_t size) {
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    set_error(error, size, "%s", strerror(errno));
    return -1;
  }
  if (connect(s, (const struct sockaddr*)addr, sizeof *addr) != 0) {
    set_error(error, size, "%s", strerror(errno));
    close(s);
    return -1;
  }
  for (size_t sent = 0; sent < length;) {
    const ssize_t n = send(s, request + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      set_error(error, size, "the running instance closed the connection");
      close(s);
      return -1;
    }
    sent += (size_t)n;
  }
  shutdown(s, SHUT_WR);
  /* The reply is complete once it reaches the confirmation's length, so a
   * launch need not wait for the running instance to close the connection. */
  char reply[sizeof CONFIRMATION - 1];
  size_t got = 0;
  const long long deadline = now_ms() + CONNECTION_DEADLINE_MS;
  while (got < sizeof reply) {
    if (!wait_readable(s, deadline)) break;
    const ssize_t n = recv(s, reply + got, sizeof reply - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(s);
  if (got != sizeof reply || memcmp(reply, CONFIRMATION, sizeof reply) != 0) {
    set_error(error, size, "the running instance did not confirm the hand-over");
    return -1;
  }
  return 0;
}

enum instance_claim_outcome instance_claim_acquire(const char* folder, const char* identifier, const char* request,
                                                   size_t request_length, struct instance_claim* out) {
  out->lock_fd = -1;
  out->listen_fd = -1;
  out->error[0] = '\0';
  char lock_path[PATH_MAX];
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const int socket_length = snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s.sock", folder, identifier);
  if (socket_length < 0 || (size_t)socket_length >= sizeof addr.sun_path) {
    set_error(out->error, sizeof out->error, "socket path too long: %s/%s.sock", folder, identifier);
    return INSTANCE_CLAIM_FAILED;
  }
  memcpy(out->socket_path, addr.sun_path, sizeof out->socket_path);
  const int lock_length = snprintf(lock_path, sizeof lock_path, "%s/%s.lock", folder, identifier);
  if (lock_length < 0 || (size_t)lock_length >= sizeof lock_path) {
    set_error(out->error, sizeof out->error, "lock path too long: %s/%s.lock", folder, identifier);
    return INSTANCE_CLAIM_FAILED;
  }

  const int lock = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    set_error(out->error, sizeof out->error, "Failed to open instance lock %s: %s", lock_path, strerror(errno));
    return INSTANCE_CLAIM_FAILED;
  }
  char last_error[sizeof out->error] = "no answer";
  const long long deadline = now_ms() + HAND_OVER_PATIENCE_MS;
  do {
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
      /* We are the instance. Whatever socket is there belongs to a dead
       * holder of the lock: replace it. */
      unlink(addr.sun_path);
      const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (listener < 0) {
        set_error(out->error, sizeof out->error, "Failed to create instance socket: %s", strerror(errno));
        close(lock);
        return INSTANCE_CLAIM_FAILED;
      }
      if (bind(listener, (const struct sockaddr*)&addr, sizeof addr) != 0 || listen(listener, SOMAXCONN) != 0) {
        set_error(out->error, sizeof out->error, "Failed to listen on %s: %s", addr.sun_path, strerror(errno));
        close(listener);
        close(lock);
        return INSTANCE_CLAIM_FAILED;
      }
      out->lock_fd = lock;
      out->listen_fd = listener;
      return INSTANCE_CLAIM_HELD;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      set_error(out->error, sizeof out->error, "Failed to lock %s: %s", lock_path, strerror(errno));
      close(lock);
      return INSTANCE_CLAIM_FAILED;
    }
    /* Someone else holds it; it may still be setting up its socket. It
     * would drop a request this long unread. */
    if (request_length > INSTANCE_CLAIM_MAX_REQUEST_BYTES) {
      instance_claim_too_long_text(request_length, out->error, sizeof out->error);
      close(lock);
      return INSTANCE_CLAIM_FAILED;
    }
    if (hand_over(&addr, request, request_length, last_error, sizeof last_error) == 0) {
      close(lock);
      return INSTANCE_CLAIM_HANDED_OVER;
    }
    const struct timespec pause = {0, RETRY_PAUSE_MS * 1000000L};
    nanosleep(&pause, NULL);
  } while (now_ms() < deadline);
  close(lock);
  set_error(out->error, sizeof out->error, "Failed to reach the running instance: %s", last_error);
  return INSTANCE_CLAIM_FAILED;
}
