// The health probe and the readiness wait against small loopback servers.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "sidecar/readiness.hpp"
#include "test_support.hpp"

namespace kelnir::sidecar {
namespace {

using namespace std::chrono_literals;

// Answers every connection on a free loopback port with a fixed reply and
// records the first request it read.
class FakeServer {
 public:
  explicit FakeServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Order matters here. Clearing running_ stops the loop from going round again, and shutdown
  // wakes the accept that serve() is blocked in, so accept fails and the thread returns. Only then
  // is join safe; without the shutdown the join could wait on accept forever.
  ~FakeServer() {
    running_ = false;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // Counted once per accepted connection, before its request is read. A test can therefore tell
  // how many probe attempts reached the server, and zero shows no probe was made.
  int connections() const { return connections_; }
  std::string first_request() const {
    std::lock_guard lock(mutex_);
    return first_request_;
  }

 private:
  // Reads each request until the blank line that ends HTTP headers, or until the client closes or
  // errors, then sends the fixed reply and closes. Every client gets the same answer whatever it
  // sent. MSG_NOSIGNAL keeps a client that already hung up from raising SIGPIPE in the test
  // process.
  void serve() {
    while (running_) {
      int client = ::accept(fd_, nullptr, nullptr);
      // accept fails once the destructor has shut the listening socket down; this return is the
      // thread's only way out.
      if (client < 0) return;
      ++connections_;
      std::string request;
      char buffer[256];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        // A request is stored only while nothing is recorded yet, so later probes never replace
        // the first non-empty one.
        if (first_request_.empty()) first_request_ = request;
      }
      (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> running_{true};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string first_request_;
  std::thread thread_;
};

// Each case gets its own server with a fixed reply and asks both probes. The cases show the rules:
// only an upper-case HTTP/1.0 or HTTP/1.1 status line gives a code, only three digits count, and
// only 200 is healthy. A 204 or 404 still yields its code.
TEST(HealthProbe, AcceptsOnlyHttp1StatusLinesWith200) {
  struct Case {
    std::string reply;
    bool healthy;
    std::optional<int> status;
  };
  // "HTTP/1.1 " is nine bytes, so bytes ten to twelve hold the code. In "HTTP/1.1 2000" those
  // bytes are "200" and the last 0 is never read. "HTTP/1.1 20" ends at byte eleven and yields no
  // status.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, 200},
      {"HTTP/1.0 200 OK\r\n\r\n", true, 200},
      {"HTTP/1.1 2000", true, 200},  // nothing after the twelfth byte counts
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", false, 503},
      {"HTTP/1.1 204 No Content\r\n\r\n", false, 204},
      {"HTTP/1.1 404 Not Found\r\n\r\n", false, 404},
      {"HTTP/2 200 OK\r\n\r\n", false, std::nullopt},
      {"http/1.1 200 OK\r\n\r\n", false, std::nullopt},
      {"HTTP/1.1 4x4 Odd\r\n\r\n", false, std::nullopt},
      {"HTTP/1.1 20", false, std::nullopt},  // eleven bytes
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeServer server(c.reply);
    EXPECT_EQ(probe_sidecar_health(server.port()), c.healthy) << c.reply;
    EXPECT_EQ(probe_sidecar_status(server.port()), c.status) << c.reply;
    // The request is compared only when the reply is healthy. It shows the probe sends
    // HEALTH_REQUEST byte for byte as its first request.
    if (c.healthy) {
      EXPECT_EQ(server.first_request(), HEALTH_REQUEST);
      EXPECT_EQ(HEALTH_REQUEST.size(), 72u);
    }
  }
}

TEST(HealthProbe, NobodyListeningIsUnhealthy) {
  std::uint16_t port;
  {
    // Used only for its free port. The listener closes at the end of this block, so the probe
    // below finds nothing listening there.
    FakeServer closed("");
    port = closed.port();
  }
  EXPECT_FALSE(probe_sidecar_health(port));
}

// The fake servers run in the test process, which no held server descends
// from: these tests take every listener for the server's own.
shell::Status trust_any_listener(pid_t, std::uint16_t) { return {}; }

// Shows that the first probe runs at once, without a pause, and that exactly one info line reports
// readiness, with the elapsed time starting "after 0.".
TEST(ReadinessWait, HealthyServerIsFoundByTheFirstAttempt) {
  FakeServer server("HTTP/1.1 200 OK\r\n\r\n");
  SidecarState state;
  state.set_port(server.port());
  test::LogCapture log;
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_sidecar_ready(state, 10s, std::nullopt, trust_any_listener));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms) << "no pause before the first attempt";
  auto infos = log.messages(shell::log::Level::info);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(infos[0].starts_with("Sidecar became ready on port " + std::to_string(server.port()) + " after 0."))
      << infos[0];
}

// A zero bound returns the not-ready error without connecting even once, as connections() == 0
// shows. With no log path given, the error names sidecar-stderr.log only by its file name.
TEST(ReadinessWait, ZeroBoundEndsAtOnceWithoutProbing) {
  FakeServer server("HTTP/1.1 200 OK\r\n\r\n");
  SidecarState state;
  state.set_port(server.port());
  auto result = wait_for_sidecar_ready(state, 0ms, std::nullopt, trust_any_listener);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Sidecar did not become ready on port " + std::to_string(server.port()) +
                                " within 0s. Check sidecar-stderr.log for details.");
  EXPECT_EQ(server.connections(), 0);
}

// A 503 never ends the wait early: probes repeat until the 700 ms bound, which the message writes
// as "1s". Because a log path is given, the error names it and appends the log's last output with
// its leading spaces dropped, so "  starting...\n" becomes "starting...".
TEST(ReadinessWait, UnhealthyServerRunsIntoTheBound) {
  FakeServer server("HTTP/1.1 503 Service Unavailable\r\n\r\n");
  SidecarState state;
  state.set_port(server.port());
  test::TempDir tmp;
  auto log_path = tmp / "sidecar-stderr.log";
  test::write_file(log_path, "  starting...\n");
  auto result = wait_for_sidecar_ready(state, 700ms, log_path, trust_any_listener);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Sidecar did not become ready on port " + std::to_string(server.port()) +
                                " within 1s. Check " + log_path.string() + ". Last stderr output:\nstarting...");
  EXPECT_GE(server.connections(), 2) << "attempts repeat every 250 ms";
}

// A bundle without the health route: every answer is a definite 404. The
// log says so once, naming the route; the wait and its error stay as for
// any server that is not ready.
TEST(ReadinessWait, MissingHealthRouteIsLoggedOnceAndTheWaitGoesOn) {
  // Over 900 ms at least three 404s arrive, yet exactly one warning is logged. The error is the
  // same as for any server that is not ready.
  FakeServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  SidecarState state;
  state.set_port(server.port());
  test::LogCapture log;
  auto result = wait_for_sidecar_ready(state, 900ms, std::nullopt, trust_any_listener);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Sidecar did not become ready on port " + std::to_string(server.port()) +
                                " within 1s. Check sidecar-stderr.log for details.");
  EXPECT_GE(server.connections(), 3) << "attempts repeat every 250 ms";
  auto warnings = log.messages(shell::log::Level::warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(
      warnings[0].starts_with("The local server answers 404 Not Found for /api/desktop-health: its bundle "
                              "has no health route"))
      << warnings[0];
}

// A 404 from a listener that is not the server's says nothing of the bundle.
TEST(ReadinessWait, MissingRouteOfAnotherListenerIsNotLogged) {
  FakeServer impostor("HTTP/1.1 404 Not Found\r\n\r\n");
  SidecarState state;
  state.set_port(impostor.port());
  test::LogCapture log;
  // The owner check rejects every listener, so the 404 answers are not taken as the server's and
  // give no warning.
  auto untrusted = [](pid_t, std::uint16_t) -> shell::Status { return shell::fail("someone else's"); };
  ASSERT_FALSE(wait_for_sidecar_ready(state, 600ms, std::nullopt, untrusted));
  EXPECT_TRUE(log.messages(shell::log::Level::warn).empty());
}

// The shell writes one line to stderr and exits 1, while port 1 has no listener. The wait notices
// the exit instead of running into the 10 s bound. The error carries the exit text and the last
// stderr line. The owner check is left to its default here.
TEST(ReadinessWait, ServerThatEndsReportsItsExitAndLog) {
  test::TempDir tmp;
  auto log_path = tmp / "sidecar-stderr.log";
  test::UniqueFdForTest err(log_path);
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "echo 'Error: listen EADDRINUSE' >&2; exit 1"};
  spec.stderr_fd = err.get();
  SidecarState state;
  ASSERT_TRUE(state.start_and_store_child([&]() -> shell::Result<SharedChild> {
    auto child = start_shared_child(spec);
    if (!child) return shell::fail(child.error().message);
    return *child;
  }));
  state.set_port(1);  // nothing listens there
  auto result = wait_for_sidecar_ready(state, 10s, log_path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Sidecar exited prematurely with ExitStatus(ExitStatus(1)). Check " + log_path.string() +
                                ". Last stderr output:\nError: listen EADDRINUSE");
}

// A held server process that does not listen itself; ends after `seconds`.
SharedChild hold_server(SidecarState& state, const std::string& seconds, int code = 0) {
  // Stores the shell in the state so that the wait treats it as the held server. The chosen exit
  // code lets a test decide how the wait ends. Returns null after a failed expectation when the
  // start fails.
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "sleep " + seconds + "; exit " + std::to_string(code)};
  auto held = state.start_and_store_child([&]() -> shell::Result<SharedChild> {
    auto child = start_shared_child(spec);
    if (!child) return shell::fail(child.error().message);
    return *child;
  });
  EXPECT_TRUE(held.has_value());
  return held ? *held : nullptr;
}

// The line the wait puts in front of its final error when the listener belongs to another user, as
// the tests below show.
std::string untrusted_line(uid_t uid, std::uint16_t port) {
  return "Another program (user id " + std::to_string(uid) + ") holds port " + std::to_string(port) +
         "; its answers were ignored, since it is not the application server.\n";
}

// The port chosen by the system for a FakeServer that closes on return: free afterwards, but not
// reserved.
std::uint16_t free_loopback_port() {
  FakeServer probe("");
  return probe.port();
}

// The impostor runs in this test process, which does not descend from the held shell. Its 200
// answers are therefore ignored and the wait keeps probing. The error starts with the untrusted
// line naming this process's own uid.
TEST(ListenerOwner, AnswerFromOutsideTheServersProcessTreeDoesNotCount) {
  FakeServer impostor("HTTP/1.1 200 OK\r\n\r\n");  // this test process: no descendant of the server
  SidecarState state;
  state.set_port(impostor.port());
  auto server = hold_server(state, "30");
  auto result = wait_for_sidecar_ready(state, 1000ms, std::nullopt);
  (void)server->kill();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), untrusted_line(::getuid(), impostor.port()) + "Sidecar did not become ready on port " +
                                std::to_string(impostor.port()) + " within 1s. Check sidecar-stderr.log for details.");
  EXPECT_GE(impostor.connections(), 2) << "an untrusted answer is a server that is not ready yet";
}

TEST(ListenerOwner, ServerListeningFromADescendantIsTrusted) {
  const std::uint16_t port = free_loopback_port();
  ProcessSpec spec;
  spec.program = "/bin/sh";
  // The shell stays the parent of Node.js, which holds the socket.
  spec.args = {"-c", std::string(KELNIR_NODE) + " -e \"require('http').createServer((q, r) => r.end('ok')).listen(" +
                         std::to_string(port) + ", '127.0.0.1')\"; exit 0"};
  SidecarState state;
  state.set_port(port);
  auto held = state.start_and_store_child([&]() -> shell::Result<SharedChild> {
    auto child = start_shared_child(spec);
    if (!child) return shell::fail(child.error().message);
    return *child;
  });
  ASSERT_TRUE(held);
  auto result = wait_for_sidecar_ready(state, 60s, std::nullopt);
  // The wait's result is kept, then every process of the held tree is killed, Node included, and
  // the state is stopped. The result is judged only after this cleanup.
  for (pid_t pid : process_tree((*held)->id())) ::kill(pid, SIGKILL);
  stop_sidecar(state);
  EXPECT_TRUE(result) << result.error();
}

// Another local user (uid 65534) listening on loopback, IPv4 or IPv6, on
// `wanted` (0: any free port) and answering every request with 200; killed
// when it goes. Needs root.
class OtherUsersListener {
 public:
  // Used as both the user id and the group id of the helper.
  static constexpr uid_t kUser = 65534;
  // Forks a child that takes on the other user, listens on the loopback of the given family and
  // writes its bound port through the pipe. The parent reads that port, so port() is known when
  // the constructor returns.
  OtherUsersListener(int family, std::uint16_t wanted) {
    int ports[2];
    if (::pipe(ports) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ports[0]);
      // The groups and the gid are changed first, while the process is still root. After setuid it
      // could no longer change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(2);
      int fd = ::socket(family, SOCK_STREAM, 0);
      sockaddr_storage address{};
      socklen_t length = 0;
      if (family == AF_INET6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(address);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(wanted);
        length = sizeof a;
        int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      } else {
        auto& a = reinterpret_cast<sockaddr_in&>(address);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(wanted);
        length = sizeof a;
      }
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ::_exit(3);
      const std::uint16_t port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                                                    : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
      if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(4);
      constexpr char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      // Answers 200 to every connection after one read, whatever the request. An accept error is
      // simply retried. Only the destructor's SIGKILL ends the loop.
      for (;;) {
        int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) continue;
        char request[512];
        (void)::recv(client, request, sizeof request, 0);
        (void)::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
        ::close(client);
      }
    }
    ::close(ports[1]);
    // The parent closes its own write end first, so if the child dies before writing, read sees
    // end of file instead of blocking. port_ is then 0, as it is when fork fails.
    if (pid_ < 0 || ::read(ports[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(ports[0]);
  }
  ~OtherUsersListener() {
    // Reaping after the kill leaves no zombie behind. Both steps happen only when fork succeeded.
    if (pid_ > 0) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
  }
  // Not copyable: a copy would kill and reap the same pid a second time.
  OtherUsersListener(const OtherUsersListener&) = delete;
  OtherUsersListener& operator=(const OtherUsersListener&) = delete;
  std::uint16_t port() const { return port_; }  // 0: it could not listen

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Another local user binds the port first (the gap between choosing the
// port and Node.js binding it) and answers every request with 200.
TEST(ListenerOwner, PortHeldByAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the port as another user (uid 65534)";
  OtherUsersListener other(AF_INET, 0);
  const std::uint16_t port = other.port();
  ASSERT_NE(port, 0) << "the other user's helper could not listen";
  // Checks that the helper's answer would pass the probe on its own, so the failure below comes
  // only from the owner check.
  ASSERT_TRUE(probe_sidecar_health(port)) << "the impostor answers 200";

  // The server ends the way Node.js does when it finds the port taken.
  SidecarState state;
  state.set_port(port);
  // The shell exits 1 after two seconds. The wait ends with that exit, and the untrusted line
  // naming uid 65534 comes before it.
  hold_server(state, "2", 1);
  auto result = wait_for_sidecar_ready(state, 60s, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), untrusted_line(OtherUsersListener::kUser, port) +
                                "Sidecar exited prematurely with ExitStatus(ExitStatus(1)). Check sidecar-stderr.log "
                                "for details.");
}

// The server listens on 127.0.0.1, and another user on [::1] at the same
// port, where `localhost` leads first: the server is not taken as ready.
TEST(ListenerOwner, AnotherUserOnIpv6LoopbackAtTheServersPortIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the port as another user (uid 65534)";
  const std::uint16_t port = free_loopback_port();
  OtherUsersListener other(AF_INET6, port);
  ASSERT_EQ(other.port(), port) << "the other user's helper could not listen on [::1]";
  ProcessSpec spec;
  spec.program = KELNIR_NODE;
  spec.args = {"-e",
               "require('http').createServer((q, r) => r.end('ok')).listen(" + std::to_string(port) + ", '127.0.0.1')"};
  SidecarState state;
  state.set_port(port);
  auto held = state.start_and_store_child([&]() -> shell::Result<SharedChild> {
    auto child = start_shared_child(spec);
    if (!child) return shell::fail(child.error().message);
    return *child;
  });
  ASSERT_TRUE(held);
  auto result = wait_for_sidecar_ready(state, 3000ms, std::nullopt);
  stop_sidecar(state);
  ASSERT_FALSE(result);
  // Only the start of the error is checked, since what follows the untrusted line is not fixed
  // here.
  EXPECT_TRUE(result.error().text().starts_with(untrusted_line(OtherUsersListener::kUser, port))) << result.error();
}

}  // namespace
}  // namespace kelnir::sidecar
