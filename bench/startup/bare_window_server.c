/* The floor of startup_bench's login part: a bare GTK+WebKitGTK window with
 * the same local server. It starts `node server.js` in the bundle folder
 * named by its first argument, with the environment the program gives its
 * server, at once after gtk_init; opens the program's loading page (second
 * argument) from a custom scheme; asks the server's health route every
 * 250 ms from a thread of its own with the program's request and time-outs;
 * and loads the login page once it answers 200. It ends when the login
 * page's load has finished (a preloaded probe may hold it there first), and
 * its server with it. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bare_window_page.h"

#define PORT 50872
#define LOGIN_URL "http://127.0.0.1:50872/login?desktop=1&v=1.0.37"

static WebKitWebView* view;
static pid_t server;

static void end_with_server(void) {
  if (server > 0) kill(server, SIGKILL);
  _Exit(0);
}

/* The loading page, left before it finished, reports its load-finished with
 * the login address already in the view: only a load-finished after the
 * login page committed counts. */
static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  static gboolean login_committed = FALSE;
  const char* uri = webkit_web_view_get_uri(web_view);
  const gboolean login = uri != NULL && strncmp(uri, "http://", 7) == 0;
  if (event == WEBKIT_LOAD_COMMITTED && login) login_committed = TRUE;
  if (event == WEBKIT_LOAD_FINISHED && login_committed) end_with_server();
}

static gboolean on_load_failed(WebKitWebView* web_view, WebKitLoadEvent event, gchar* uri, GError* error,
                               gpointer data) {
  (void)web_view;
  (void)event;
  (void)data;
  fprintf(stderr, "bare window + server: %s failed to load: %s\n", uri, error->message);
  return FALSE;
}

static gboolean open_login(gpointer data) {
  (void)data;
  webkit_web_view_load_uri(view, LOGIN_URL);
  return G_SOURCE_REMOVE;
}

/* The program's probe: one connection, the 72-byte request, one read of at
 * most 32 bytes, healthy on "HTTP/1.x 200". */
static int healthy(void) {
  static const char request[] = "GET /api/desktop-health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(PORT);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct timeval read_limit = {1, 500000}, write_limit = {0, 500000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
  int ok = 0;
  char reply[32];
  if (connect(fd, (struct sockaddr*)&address, sizeof address) == 0 &&
      write(fd, request, sizeof request - 1) == (ssize_t)(sizeof request - 1)) {
    const ssize_t got = read(fd, reply, sizeof reply);
    ok = got >= 12 && (memcmp(reply, "HTTP/1.1 200", 12) == 0 || memcmp(reply, "HTTP/1.0 200", 12) == 0);
  }
  close(fd);
  return ok;
}

static gpointer poll_health(gpointer data) {
  (void)data;
  while (!healthy()) g_usleep(250000);
  g_idle_add(open_login, NULL);
  return NULL;
}

static pid_t start_server(const char* bundle) {
  char node_path[4096];
  snprintf(node_path, sizeof node_path, "%s/node_modules", bundle);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("PORT", "50872", 1);
  setenv("HOSTNAME", "127.0.0.1", 1);
  setenv("NEXT_PUBLIC_API_URL", "https://api.kelnir.example", 1);
  setenv("KELNIR_DESKTOP", "1", 1);
  setenv("NODE_PATH", node_path, 1);
  if (chdir(bundle) != 0) _exit(127);
  execlp("node", "node", "server.js", (char*)NULL);
  _exit(127);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s BUNDLE_FOLDER PAGE\n", argv[0]);
    return 2;
  }
  if (!read_bare_page(argv[2])) return 1;
  gtk_init(NULL, NULL);
  server = start_server(argv[1]);
  if (server < 0) return 1;
  g_thread_unref(g_thread_new("health", poll_health, NULL));
  view = open_bare_window(G_CALLBACK(on_load_changed));
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
  gtk_main();
  end_with_server();
  return 1;
}
