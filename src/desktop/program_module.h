/* The boundary between the executable and the rest of the program. The
 * executable is a small C launcher: it takes the instance lock, or hands its
 * launch to the running instance and ends. Everything else (the application
 * definition, the window shell, the GTK/WebKitGTK back end, the facilities,
 * the server supervisor, the updater and the commands) lives in a module it
 * loads only as the running instance. A later launch thus loads no C++
 * runtime, no GTK or WebKit and no library behind the subsystems, and needs
 * no display. Only C types cross this boundary. */
#ifndef KELNIR_PROGRAM_MODULE_H
#define KELNIR_PROGRAM_MODULE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The instance lock the launcher holds, handed to the module with its
 * descriptors (close-on-exec), which the module then owns. */
struct kelnir_held_instance {
  int lock_fd;
  int listen_fd;
  const char* socket_path;
};

/* Runs the program as the instance holding `held`; answers the process's
 * exit code (101 when start-up fails, with the message on standard error). */
typedef int (*kelnir_program_entry)(const struct kelnir_held_instance* held);

/* The module's file name, looked for beside the executable, and its one
 * exported function. */
#define KELNIR_PROGRAM_MODULE_FILE "kelnir-ostrel-gtk.so"
#define KELNIR_PROGRAM_MODULE_ENTRY "kelnir_program_main"

#ifdef __cplusplus
}
#endif

#endif
