// Preloaded into a process under measurement (LD_PRELOAD) by startup_bench.
// It writes one line per event to the descriptor named by
// KELNIR_PROBE_REPORT_FD, each "<event> <CLOCK_MONOTONIC ns> <detail>":
//   load-uri       a web view was asked to load an address (detail: address)
//   load-finished  the first web view finished loading a page (detail: address)
//   load-failed    a load of it failed or was cancelled (detail: its address);
//                  the load-finished WebKit reports after it, which may come
//                  when the view already names the next address, is reported
//                  as "failed-load-finished" and never counts as a page loaded
//   superseded-load-finished
//                  a load-finished with no commit since the last address was
//                  asked for: WebKit ends the page it leaves that way, with
//                  the view already naming the next address and no
//                  load-failed before it; never counts as a page loaded
//   fork           the process forked (detail: the child's pid)
//   connect        a TCP connection to 127.0.0.1 was opened (detail: port)
// At the load-finished whose address starts with KELNIR_PROBE_HOLD_PREFIX
// (without it: the first load-finished), after KELNIR_PROBE_HOLD_DELAY_MS
// more of the UI thread's own work (so the page can paint; 0 without it),
// it writes "hold" and then
// holds the UI thread until the descriptor named by KELNIR_PROBE_HOLD_FD is
// closed, so the process tree can be measured at that very moment. Without a
// prefix, a second address asked for before the first one finished loading
// holds at once with "overtaken": the first page never finishes.
//
// The probe links nothing but libc: GLib and WebKit are looked up in the
// libraries the process loads itself (the program opens them from a module
// with local scope), so preloading it loads nothing early. It removes itself
// from the environment at load time, so WebKit's children never carry it.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_report_fd = -1;
int g_hold_fd = -1;
// Plain data only: this library's constructor may run before its C++
// initialisers would.
char g_hold_prefix[256] = "";
bool g_hold_at_first = true;
int g_hold_delay_ms = 0;
void* g_view = nullptr;
bool g_failed_pending = false;  // a load failed; its load-finished is next
bool g_committed = false;       // a load committed since the last address asked for

// GLib and WebKit, as far as the probe uses them.
constexpr int kLoadCommitted = 2;  // WEBKIT_LOAD_COMMITTED
constexpr int kLoadFinished = 3;   // WEBKIT_LOAD_FINISHED
using LoadUri = void (*)(void* view, const char* uri);
using GetUri = const char* (*)(void* view);
using ContextIteration = int (*)(void* context, int may_block);
using SignalConnectData = unsigned long (*)(void* instance, const char* signal, void (*handler)(), void* data,
                                            void* destroy, int flags);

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
  if (const char* prefix = std::getenv("KELNIR_PROBE_HOLD_PREFIX")) {
    std::snprintf(g_hold_prefix, sizeof g_hold_prefix, "%s", prefix);
    g_hold_at_first = false;
  }
  ::unsetenv("KELNIR_PROBE_HOLD_PREFIX");
  if (const char* delay = std::getenv("KELNIR_PROBE_HOLD_DELAY_MS")) g_hold_delay_ms = std::atoi(delay);
  ::unsetenv("KELNIR_PROBE_HOLD_DELAY_MS");
  ::unsetenv("LD_PRELOAD");
}

long long now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// One line, written whole; only async-signal-safe calls, since fork's child
// and any thread may report.
void report(const char* event, const char* detail) {
  if (g_report_fd < 0) return;
  char line[1024];
  const int n = std::snprintf(line, sizeof line, "%s %lld %s\n", event, now_ns(), detail ? detail : "");
  if (n > 0) (void)!::write(g_report_fd, line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
}

void* symbol_in(const char* library, const char* name) {
  void* handle = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  return ::dlsym(handle != nullptr ? handle : RTLD_NEXT, name);
}

void hold(const char* why) {
  report("hold", why);
  ::close(g_report_fd);
  g_report_fd = -1;
  char byte;
  while (::read(g_hold_fd, &byte, 1) > 0) {
  }
  ::close(g_hold_fd);
}

int on_load_failed(void*, int, const char* failing_uri, void*, void*) {
  g_failed_pending = true;
  report("load-failed", failing_uri);
  return 0;  // WebKit's own handling goes on
}

void on_load_changed(void* view, int event, void*) {
  if (event == kLoadCommitted) g_committed = true;
  if (event != kLoadFinished || g_report_fd < 0) return;
  static auto get_uri = reinterpret_cast<GetUri>(symbol_in("libwebkit2gtk-4.1.so.0", "webkit_web_view_get_uri"));
  const char* uri = get_uri(view);
  if (g_failed_pending) {
    g_failed_pending = false;
    report("failed-load-finished", uri);
    return;
  }
  if (!g_committed) {
    report("superseded-load-finished", uri);
    return;
  }
  report("load-finished", uri);
  static bool holding = false;
  if (holding) return;
  if (g_hold_at_first || (uri != nullptr && std::strncmp(uri, g_hold_prefix, std::strlen(g_hold_prefix)) == 0)) {
    holding = true;
    // The UI thread goes on with its own work (painting the page) for the
    // delay, inside this handler, so nothing after it (a bare window's own
    // end at its load-finished) runs first.
    static auto iterate = reinterpret_cast<ContextIteration>(symbol_in("libglib-2.0.so.0", "g_main_context_iteration"));
    const long long until = now_ns() + static_cast<long long>(g_hold_delay_ms) * 1000000LL;
    while (g_hold_delay_ms > 0 && now_ns() < until) {
      while (iterate(nullptr, 0) != 0) {
      }
      ::usleep(2000);
    }
    hold("loaded");
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_view_load_uri(void* view, const char* uri) {
  static auto real = reinterpret_cast<LoadUri>(symbol_in("libwebkit2gtk-4.1.so.0", "webkit_web_view_load_uri"));
  report("load-uri", uri);
  if (g_view == view && g_hold_at_first && g_report_fd >= 0) hold("overtaken");
  if (g_view == nullptr && g_report_fd >= 0) {
    g_view = view;
    static auto connect_signal =
        reinterpret_cast<SignalConnectData>(symbol_in("libgobject-2.0.so.0", "g_signal_connect_data"));
    connect_signal(view, "load-changed", reinterpret_cast<void (*)()>(&on_load_changed), nullptr, nullptr, 0);
    connect_signal(view, "load-failed", reinterpret_cast<void (*)()>(&on_load_failed), nullptr, nullptr, 0);
  }
  if (g_view == view) g_committed = false;
  real(view, uri);
}

extern "C" __attribute__((visibility("default"))) pid_t fork() {
  static auto real = reinterpret_cast<pid_t (*)()>(::dlsym(RTLD_NEXT, "fork"));
  const pid_t pid = real();
  if (pid > 0) report("fork", std::to_string(pid).c_str());
  return pid;
}

extern "C" __attribute__((visibility("default"))) int connect(int fd, const sockaddr* address, socklen_t length) {
  static auto real = reinterpret_cast<int (*)(int, const sockaddr*, socklen_t)>(::dlsym(RTLD_NEXT, "connect"));
  if (address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (in->sin_addr.s_addr == htonl(INADDR_LOOPBACK)) report("connect", std::to_string(ntohs(in->sin_port)).c_str());
  }
  return real(fd, address, length);
}
