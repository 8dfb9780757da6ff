// A freed port is never trusted: the moment the program's server ends, the
// window stops admitting its origin, so another user who binds the port at
// once and serves a page to a window that reloads gets no page object.
#ifdef SHELL_GTK_TEST_WITH_PROGRAM
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "shell/gtk/gtk_backend.hpp"
#include "sidecar/child_process.hpp"
#include "sidecar/readiness.hpp"
#include "sidecar/sidecar_state.hpp"
#include "sidecar/startup.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::eval_js;
using test_support::wait_until;

constexpr uid_t kOtherUser = 65534;

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Another user's process that binds 127.0.0.1:`port` as soon as it is free
// and serves a page that reports whether it got the page object and, if so,
// uses it at once. Killed when it goes.
class Squatter {
 public:
  explicit Squatter(std::uint16_t port) {
    static constexpr char kPage[] =
        "<!doctype html><title>foreign</title><script>"
        "var t = typeof window.__KELNIR__; document.title = 'foreign ' + t;"
        "if (t === 'object') window.__KELNIR__.invoke('probe').then(function () { document.title += ' answered'; },"
        " function (e) { document.title += ' refused'; });"
        "</script>";
    // Made before the fork: the child of a process with threads may only
    // make system calls.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(sizeof kPage - 1) + "\r\n\r\n" + kPage;
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    while (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    }
    if (::listen(fd, 64) != 0) ::_exit(3);
    for (;;) {
      const int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) continue;
      char request[2048];
      (void)::recv(client, request, sizeof request, 0);
      (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  ~Squatter() {
    if (pid_ > 0) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
  }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;

 private:
  pid_t pid_ = -1;
};

// The program's server: serves a page that, as web apps do, asks the server
// every few milliseconds and reloads when that fails.
kelnir::sidecar::ProcessSpec server_spec(std::uint16_t port) {
  kelnir::sidecar::ProcessSpec spec;
  spec.program = KELNIR_NODE;
  spec.args = {"-e", R"(
    const page = '<!doctype html><title>ours</title><script>' +
      'setInterval(function () { fetch("/ping").catch(function () { location.reload(); }); }, 3);</script>';
    require('http').createServer((q, r) => { r.setHeader('Content-Type', 'text/html'); r.end(page); })
      .listen()" + std::to_string(port) +
                         R"(, '127.0.0.1');
  )"};
  return spec;
}

TEST(FreedPort, AListenerOnTheFreedPortNeverGetsThePageObject) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user (uid 65534)";
  constexpr int kRounds = 20;
  const std::uint16_t port = free_port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  std::atomic<int> probes{0};
  std::vector<std::string> seen;
  int foreign_shown = 0;
  shell::AppBuilder builder;
  builder.invoke_handler([&probes](shell::CommandRequest& r) {
    if (r.command != "probe") return false;
    ++probes;
    r.resolver.resolve("probed");
    return true;
  });
  auto code =
      test_support::run_app(builder, test_support::plain_context("test.freed.port"), [&](shell::AppHandle& app) {
        WebKitWebView* view = shell::gtk::native_web_view("main");
        auto main = app.get_window("main");
        for (int round = 0; round < kRounds; ++round) {
          // The program starts its server, confirms the listener and admits it
          // as the supervisor does.
          kelnir::sidecar::SidecarState state;
          state.set_port(port);
          auto server = state.start_and_store_child([&]() -> shell::Result<kelnir::sidecar::SharedChild> {
            auto child = kelnir::sidecar::start_shared_child(server_spec(port));
            if (!child) return shell::fail(child.error().message);
            return *child;
          });
          ASSERT_TRUE(server) << server.error();
          bool ready = false;
          std::thread([&] {
            ready = kelnir::sidecar::wait_for_sidecar_ready(state, 30s, std::nullopt).has_value();
          }).join();
          ASSERT_TRUE(ready) << "round " << round;
          app.admit_page_origins({origin});
          std::thread([app, child = *server] {
            kelnir::sidecar::revoke_origins_when_server_ends(app, child);
          }).detach();
          ASSERT_TRUE(main->navigate(origin + "/page").has_value());
          ASSERT_TRUE(test_support::wait_for_js(view, "return document.title + ' ' + typeof window.__KELNIR__;",
                                                "\"ours object\""))
              << "round " << round;

          // Another user waits for the port; the server ends.
          Squatter squatter(port);
          test_support::pump_for(50ms);
          (void)(*server)->kill();
          (void)(*server)->wait(10s);
          // The page reloads onto the other user's page (or onto an error page
          // when it asked before the port was bound again).
          wait_until([&] { return eval_js(view, "return document.title;", 2s).starts_with("\"foreign"); }, 3s);
          test_support::pump_for(300ms);
          const auto title = eval_js(view, "return document.title;");
          if (title.starts_with("\"foreign")) ++foreign_shown;
          seen.push_back(title);
          stop_sidecar(state);
          ASSERT_TRUE(main->navigate("about:blank").has_value());
          wait_until([&] { return main->url() == "about:blank"; });
        }
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  for (const auto& title : seen)
    EXPECT_TRUE(title == "\"foreign undefined\"" || !title.starts_with("\"foreign")) << title;
  EXPECT_EQ(probes.load(), 0);
  // The attack needs the other user's page to be shown; a quiet machine
  // shows it in most rounds, a loaded one in fewer.
  std::string titles;
  for (const auto& title : seen) titles += title + " ";
  EXPECT_GE(foreign_shown, kRounds / 4) << "the other user's page was rarely shown; the test proves little: " << titles;
}

}  // namespace
#endif
