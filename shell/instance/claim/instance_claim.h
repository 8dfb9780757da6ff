/* The instance lock and the hand-over at the level of the C library: what a
 * launch must do before it knows whether it is the running instance. The
 * program's launcher runs it before any C++ runtime, window system or other
 * library is loaded, so a later launch hands over at the cost of a small C
 * program; SingleInstanceLock builds on the same functions. POSIX only, but
 * for the request's text, which every system's hand-over sends. */
#ifndef SHELL_INSTANCE_CLAIM_H
#define SHELL_INSTANCE_CLAIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The longest launch request the running instance takes. */
#define INSTANCE_CLAIM_MAX_REQUEST_BYTES 1048576u

/* The refusal of a launch whose request is `length` bytes, over the limit
 * above, written into `error`: a later launch gets it at once instead of a
 * connection the running instance drops. */
void instance_claim_too_long_text(size_t length, char* error, size_t size);

enum instance_claim_outcome {
  INSTANCE_CLAIM_HELD,        /* this process holds the lock and listens */
  INSTANCE_CLAIM_HANDED_OVER, /* the running instance took the launch */
  INSTANCE_CLAIM_FAILED       /* see the error text */
};

/* What a claim yields. `lock_fd` and `listen_fd` are set (close-on-exec) when
 * the lock is held; `error` is an English text when the claim failed. */
struct instance_claim {
  int lock_fd;
  int listen_fd;
  char socket_path[108];
  char error[600];
};

/* The folder for the lock and the socket: $XDG_RUNTIME_DIR when it is an
 * absolute path to a folder of ours open to no one else, else
 * "<state>/<identifier>" made with mode 0700, where <state> is
 * $XDG_STATE_HOME or "<home>/.local/state" (made as needed). Every folder on
 * the way from the home folder must be ours and writable by no one else, and
 * the folder itself open to no one else (refused otherwise, and when it is a
 * link). 0 on success; -1 with the error text in `error`. */
int instance_claim_folder(const char* identifier, char* folder, size_t folder_size, char* error, size_t error_size);

/* The launch request, {"args":[...],"cwd":"..."}, in a buffer from malloc()
 * (NULL when out of memory); its length in `*length`. Bytes that are not
 * UTF-8 become U+FFFD, so any command line makes a valid request. */
char* instance_claim_request(const char* const* args, size_t count, const char* cwd, size_t* length);

/* Takes the lock in `folder` for `identifier`, or, while another process
 * holds it, hands `request` to that process (for a few seconds, as the
 * holder may still be setting up its socket). A request over
 * INSTANCE_CLAIM_MAX_REQUEST_BYTES is not sent: the claim fails at once. */
enum instance_claim_outcome instance_claim_acquire(const char* folder, const char* identifier, const char* request,
                                                   size_t request_length, struct instance_claim* out);

#ifdef __cplusplus
}
#endif

#endif
