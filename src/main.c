/* Process entry. The launch either hands itself to the running instance and
 * ends with 0, or takes the instance lock and loads the program module beside
 * the executable, which builds the application definition and runs the
 * program. This file needs nothing but the C library, so a later launch costs
 * what the hand-over itself costs. */
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/identifier.h"
#include "instance_claim.h"
#include "program_module.h"

static int fail_start(const char* error) {
  fprintf(stderr, "Error while running Kelnir Ostrel: %s\n", error);
  return 101;
}

/* The module beside the executable, which stays loaded for the life of the
 * process; its entry, or NULL with the error text in `error`. */
static kelnir_program_entry load_program_module(char* error, size_t size) {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) {
    snprintf(error, size, "Failed to find the program's folder: cannot read /proc/self/exe");
    return NULL;
  }
  path[n] = '\0';
  char* slash = strrchr(path, '/');
  const size_t folder = slash != NULL ? (size_t)(slash - path) + 1 : 0;
  if (folder + sizeof KELNIR_PROGRAM_MODULE_FILE > sizeof path) {
    snprintf(error, size, "Failed to find the program's folder: path too long");
    return NULL;
  }
  memcpy(path + folder, KELNIR_PROGRAM_MODULE_FILE, sizeof KELNIR_PROGRAM_MODULE_FILE);
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    snprintf(error, size, "Failed to load the window module: %s", dlerror());
    return NULL;
  }
  void* entry = dlsym(handle, KELNIR_PROGRAM_MODULE_ENTRY);
  if (entry == NULL) {
    snprintf(error, size, "Failed to load the window module: %s has no entry", path);
    return NULL;
  }
  kelnir_program_entry program;
  memcpy(&program, &entry, sizeof program); /* object to function pointer, as POSIX allows */
  return program;
}

int main(int argc, char** argv) {
  /* Files and sockets the program makes are the user's alone; the socket
   * below is the first. */
  umask(077);
  char error[PATH_MAX + 512];
  char folder[PATH_MAX];
  if (instance_claim_folder(KELNIR_IDENTIFIER, folder, sizeof folder, error, sizeof error) != 0)
    return fail_start(error);

  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == NULL) cwd[0] = '\0';
  size_t length = 0;
  char* request = instance_claim_request((const char* const*)argv, (size_t)argc, cwd, &length);
  if (request == NULL) return fail_start("out of memory");
  struct instance_claim claim;
  const enum instance_claim_outcome outcome =
      instance_claim_acquire(folder, KELNIR_IDENTIFIER, request, length, &claim);
  free(request);
  if (outcome == INSTANCE_CLAIM_HANDED_OVER) return 0;
  if (outcome == INSTANCE_CLAIM_FAILED) return fail_start(claim.error);

  const kelnir_program_entry program = load_program_module(error, sizeof error);
  if (program == NULL) return fail_start(error);
  const struct kelnir_held_instance held = {claim.lock_fd, claim.listen_fd, claim.socket_path};
  return program(&held);
}
