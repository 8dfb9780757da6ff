// The health probe and the readiness wait against small loopback servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
  ~FakeServer() {
    running_ = false;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  std::string first_request() const {
    std::lock_guard lock(mutex_);
    return first_request_;
  }

 private:
  void serve() {
    while (running_) {
      int client = ::accept(fd_, nullptr, nullptr);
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

TEST(HealthProbe, AcceptsOnlyHttp1StatusLinesWith200) {
  struct Case {
    std::string reply;
    bool healthy;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.0 200 OK\r\n\r\n", true},
      {"HTTP/1.1 2000", true},  // nothing after the twelfth byte counts
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", false},
      {"HTTP/1.1 204 No Content\r\n\r\n", false},
      {"HTTP/2 200 OK\r\n\r\n", false},
      {"http/1.1 200 OK\r\n\r\n", false},
      {"HTTP/1.1 20", false},  // eleven bytes
      {"", false},
  };
  for (const auto& c : cases) {
    FakeServer server(c.reply);
    EXPECT_EQ(probe_sidecar_health(server.port()), c.healthy) << c.reply;
    if (c.healthy) {
      EXPECT_EQ(server.first_request(), HEALTH_REQUEST);
      EXPECT_EQ(HEALTH_REQUEST.size(), 72u);
    }
  }
}

TEST(HealthProbe, NobodyListeningIsUnhealthy) {
  std::uint16_t port;
  {
    FakeServer closed("");
    port = closed.port();
  }
  EXPECT_FALSE(probe_sidecar_health(port));
}

TEST(ReadinessWait, HealthyServerIsFoundByTheFirstAttempt) {
  FakeServer server("HTTP/1.1 200 OK\r\n\r\n");
  SidecarState state;
  state.set_port(server.port());
  test::LogCapture log;
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_sidecar_ready(state, 10s, std::nullopt));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms) << "no pause before the first attempt";
  auto infos = log.messages(shell::log::Level::info);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(infos[0].starts_with("Sidecar became ready on port " + std::to_string(server.port()) + " after 0."))
      << infos[0];
}

TEST(ReadinessWait, ZeroBoundEndsAtOnceWithoutProbing) {
  FakeServer server("HTTP/1.1 200 OK\r\n\r\n");
  SidecarState state;
  state.set_port(server.port());
  auto result = wait_for_sidecar_ready(state, 0ms, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Sidecar did not become ready on port " + std::to_string(server.port()) +
                                " within 0s. Check sidecar-stderr.log for details.");
  EXPECT_EQ(server.connections(), 0);
}

TEST(ReadinessWait, UnhealthyServerRunsIntoTheBound) {
  FakeServer server("HTTP/1.1 503 Service Unavailable\r\n\r\n");
  SidecarState state;
  state.set_port(server.port());
  test::TempDir tmp;
  auto log_path = tmp / "sidecar-stderr.log";
  test::write_file(log_path, "  starting...\n");
  auto result = wait_for_sidecar_ready(state, 700ms, log_path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Sidecar did not become ready on port " + std::to_string(server.port()) + " within 1s. Check " +
                                log_path.string() + ". Last stderr output:\nstarting...");
  EXPECT_GE(server.connections(), 2) << "attempts repeat every 250 ms";
}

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

}  // namespace
}  // namespace kelnir::sidecar
