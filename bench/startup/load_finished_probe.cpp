// Preloaded into a process under measurement (LD_PRELOAD) by startup_bench:
// the first web view that starts loading gets a load-changed handler that,
// at load-finished, writes one line to the descriptor named by
// KELNIR_PROBE_REPORT_FD and then holds the UI thread until the descriptor
// named by KELNIR_PROBE_HOLD_FD is closed, so the process tree can be
// measured at that very moment. The probe removes itself from the
// environment at load time, so the WebKit children never carry it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace {

int g_report_fd = -1;
int g_hold_fd = -1;
bool g_armed = false;

int take_fd(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return -1;
  const int fd = std::atoi(text);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::unsetenv(name);
  return fd;
}

__attribute__((constructor)) void take_descriptors() {
  g_report_fd = take_fd("KELNIR_PROBE_REPORT_FD");
  g_hold_fd = take_fd("KELNIR_PROBE_HOLD_FD");
  ::unsetenv("LD_PRELOAD");
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_report_fd < 0) return;
  (void)!::write(g_report_fd, "1\n", 2);
  ::close(g_report_fd);
  g_report_fd = -1;
  char byte;
  while (::read(g_hold_fd, &byte, 1) > 0) {
  }
  ::close(g_hold_fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_view_load_uri(WebKitWebView* view,
                                                                                const gchar* uri) {
  using LoadUri = void (*)(WebKitWebView*, const gchar*);
  // The program loads WebKit from a module opened with local scope, out of
  // RTLD_NEXT's reach: look the function up in the library itself.
  static auto real = [] {
    void* library = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<LoadUri>(::dlsym(library != nullptr ? library : RTLD_NEXT, "webkit_web_view_load_uri"));
  }();
  if (!g_armed && g_report_fd >= 0) {
    g_armed = true;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  real(view, uri);
}
