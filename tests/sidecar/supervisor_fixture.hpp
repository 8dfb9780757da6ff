#pragma once
// What the supervisor's tests share on every platform: one user's folders, the
// program on the headless back end with short waits, port 50872 held by the
// test (so the servers take ports the system assigns and never meet another
// run), and servers that behave in set ways. Only the platform's calls differ:
// Node.js runs the scripts on POSIX systems; on Windows a small stand-in plays
// Node.js and reads the script's first word.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <atomic>

#include "shell/winsock.hpp"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/home_paths.hpp"
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/paths.hpp"
#include "sidecar/spawn.hpp"
#include "sidecar/startup.hpp"
#include "supervised_app.hpp"
#include "support/poll_until.hpp"
#include "test_support.hpp"

namespace kelnir::sidecar::test {

using namespace std::chrono_literals;

#ifdef _WIN32
inline constexpr std::chrono::milliseconds kPatience = 60s;  // processes start slowly under Wine
#else
inline constexpr std::chrono::milliseconds kPatience = 20s;
#endif

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = kPatience) {
  return test_support::poll_until(pred, timeout, 20ms);
}

#ifdef _WIN32
inline bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
#endif

// This test's warnings: the detached login watchdog of the test before may
// still report, after its delay, that its loop has ended.
inline std::vector<std::string> own_warnings(const LogCapture& log) {
  auto warns = log.messages(shell::log::Level::warn);
  std::erase_if(warns, [](const std::string& m) { return m.starts_with("Desktop login watchdog eval failed"); });
  return warns;
}

inline SupervisorTimings fast_timings() {
  SupervisorTimings timings;
  timings.ready_wait = 30s;
  timings.login_watchdog_delay = 300ms;
  timings.exit_watch_interval = 100ms;
#ifdef _WIN32
  // Wine cannot name the process that owns a socket (it reports process id
  // 0), so there the health answer is taken from whoever listens.
  if (under_wine()) timings.owner_check = [](pid_t, std::uint16_t) -> shell::Status { return {}; };
#endif
  return timings;
}

// One user's program and its folders, with a resource folder beside a
// made-up executable.
struct Home {
  TempDir dir;
#ifdef _WIN32
  // A name of its own, as the known folders of the Wine prefix are shared by
  // every test; a non-ASCII one, so every path on the way is UTF-16.
  std::string identifier;
  Home() {
    static std::atomic<int> serial{0};
    identifier = fmt::format("example.kelnir.ostrel.t\u00e9st-{}-{}", GetCurrentProcessId(), serial++);
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(*resolver().app_data_dir(), ec);
    std::filesystem::remove_all(*resolver().app_local_data_dir(), ec);
  }
  shell::PathResolver resolver() const {
    const std::filesystem::path executable = dir / "resources" / "kelnir-ostrel.exe";
    return shell::PathResolver(
        identifier, [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
        [executable]() -> shell::Result<std::filesystem::path> { return executable; });
  }
#else
  std::string identifier = "example.kelnir.ostrel";
  shell::PathResolver resolver() const {
    return test_support::paths_below(dir.path(), identifier, dir / "resources" / "kelnir-ostrel");
  }
#endif
  std::filesystem::path resources() const { return dir / "resources"; }
  std::filesystem::path bundle() const { return *resolver().app_data_dir() / "standalone"; }
  std::filesystem::path stdout_log() const { return sidecar_log_paths(resolver())->first; }
  std::filesystem::path stderr_log() const { return sidecar_log_paths(resolver())->second; }

  void use_archive(const std::filesystem::path& archive) const {
    std::filesystem::create_directories(resources());
    std::filesystem::copy_file(archive, resources() / "standalone.tar.gz",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // A bundle around `server_js` (one of the servers below).
  void use_server(const std::string& server_js) const {
    write_tar_gz(resources() / "standalone.tar.gz", minimal_bundle(server_js));
  }
  // Puts a Node.js among the resources, where a release carries its own.
  void bundle_node() const {
    const auto target = resources() / "binaries" / BUNDLED_NODE_NAME;
    std::filesystem::create_directories(target.parent_path());
#ifdef _WIN32
    std::filesystem::copy_file(shell::current_executable()->parent_path() / "kelnir_stand_in_server.exe", target,
                               std::filesystem::copy_options::overwrite_existing);
#else
    std::filesystem::create_symlink(KELNIR_NODE, target);
#endif
  }
};

class App : public SupervisedApp {
 public:
  explicit App(const Home& home, SupervisorTimings timings = fast_timings(), bool with_main = true)
      : SupervisedApp(home.resolver(), home.identifier, timings, with_main) {}
};

// What a failing server writes to its standard error before it ends.
inline constexpr std::string_view kFailingServerText = "stand-in failing on purpose";

#ifdef _WIN32
inline std::string serving_server() { return "serve"; }
inline std::string silent_server() { return "silent"; }
inline std::string failing_server(int code) { return fmt::format("exit {}", code); }
inline std::string server_ending_after_one_answer(int code) { return fmt::format("once {}", code); }
#else
inline std::string serving_server() {
  return "require('http').createServer((q, s) => { s.writeHead(200); s.end('ok'); })\n"
         "  .listen(+process.env.PORT, process.env.HOSTNAME);\n";
}
inline std::string silent_server() {
  return "require('http').createServer(() => {}).listen(+process.env.PORT, process.env.HOSTNAME);\n";
}
inline std::string failing_server(int code) {
  return "process.stderr.write('" + std::string(kFailingServerText) + "\\n');\nprocess.exit(" + std::to_string(code) +
         ");\n";
}
// Ends a second after its first answer, once the program has taken it for ready.
inline std::string server_ending_after_one_answer(int code) {
  return "require('http').createServer((q, s) => { s.writeHead(200); s.end(); setTimeout(() => process.exit(" +
         std::to_string(code) + "), 1000); })\n  .listen(+process.env.PORT, process.env.HOSTNAME);\n";
}
#endif

// Holds a listening socket on 127.0.0.1:port while alive.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
    if (!shell::winsock_ready()) return;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) return;
#else
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return;
    int reuse = 1;  // connections of earlier servers in TIME_WAIT must not stop the hold
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
    held_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(socket_, 4) == 0;
  }
  ~PortHolder() {
#ifdef _WIN32
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
#else
    if (socket_ >= 0) ::close(socket_);
#endif
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool held() const { return held_; }
  // The port held (the one the system assigned for 0).
  std::uint16_t port() const {
    sockaddr_in bound{};
#ifdef _WIN32
    int length = sizeof bound;
#else
    socklen_t length = sizeof bound;
#endif
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
  }

 private:
#ifdef _WIN32
  SOCKET socket_ = INVALID_SOCKET;
#else
  int socket_ = -1;
#endif
  bool held_ = false;
};

// The status text the program shows while it starts.
inline std::string splash(std::string_view text) {
  std::string script(SPLASH_STATUS_SCRIPT);
  return script.replace(script.find("{}"), 2, text);
}

// How long a test waits for port 50872: the test before may still hold it
// for a moment, anything else holding it stops the test at once.
inline constexpr std::chrono::milliseconds kPortWait = 5s;

// Holds port 50872 for each test; the test before may hold it for a moment,
// so it waits for it rather than share, but not for long.
class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(eventually(
        [&] {
          holder_ = std::make_unique<PortHolder>(PREFERRED_SIDECAR_PORT);
          return holder_->held();
        },
        kPortWait))
        << "port 50872 on 127.0.0.1 is held by another program; the supervisor tests need it (run them in a "
           "network namespace of their own, or end what holds it)";
  }
  std::unique_ptr<PortHolder> holder_;
};

}  // namespace kelnir::sidecar::test
