// The supervisor's start under Wine: a Windows stand-in for Node.js among the
// resources (and once the real node.exe that a release carries), the bundle unpacked into the roaming application-data folder,
// the server started hidden with its logs in the local one, the health wait,
// and window `main` of the headless back end sent to the login page or to an
// error page. Only 127.0.0.1 is used; the test holds port 50872 itself, so
// the servers take ports the system assigns and never meet another run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "settings/records.hpp"
#include "shell/app.hpp"
#include "shell/headless/backend.hpp"
#include "shell/paths.hpp"
#include "shell/winsock.hpp"
#include "sidecar/error_pages.hpp"
#include "sidecar/sidecar_state.hpp"
#include "sidecar/spawn.hpp"
#include "sidecar/standalone_bundle.hpp"
#include "sidecar/startup.hpp"
#include "sidecar/text_util.hpp"
#include "supervised_app.hpp"
#include "test_support.hpp"

namespace kelnir::sidecar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::log::Level;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 60s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Wine cannot name the process that owns a socket (it reports process id
// 0), so there the health answer is taken from whoever listens.
SupervisorTimings fast_timings() {
  SupervisorTimings timings;
  timings.ready_wait = 30s;
  timings.login_watchdog_delay = 300ms;
  timings.exit_watch_interval = 100ms;
  if (under_wine()) timings.owner_check = [](pid_t, std::uint16_t) -> shell::Status { return {}; };
  return timings;
}

// One user's program: a name of its own (the known folders of the Wine
// prefix are shared by every test; a non-ASCII one, so every path on the
// way is UTF-16), and a resource folder beside a made-up executable.
struct Home {
  test::TempDir dir;
  std::string identifier;
  Home() {
    static std::atomic<int> serial{0};
    identifier = fmt::format("example.kelnir.ostrel.t\u00e9st-{}-{}", GetCurrentProcessId(), serial++);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(*resolver().app_data_dir(), ec);
    fs::remove_all(*resolver().app_local_data_dir(), ec);
  }
  shell::PathResolver resolver() const {
    const fs::path executable = dir / "resources" / "kelnir-ostrel.exe";
    return shell::PathResolver(
        identifier, [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
        [executable]() -> shell::Result<fs::path> { return executable; });
  }
  fs::path resources() const { return dir / "resources"; }
  fs::path bundle() const { return *resolver().app_data_dir() / "standalone"; }
  fs::path stdout_log() const { return *resolver().app_log_dir() / "sidecar-stdout.log"; }
  fs::path stderr_log() const { return *resolver().app_log_dir() / "sidecar-stderr.log"; }
  // A bundle whose server.js tells the stand-in what to do.
  void use_server(const std::string& script) const {
    test::write_tar_gz(resources() / "standalone.tar.gz", test::minimal_bundle(script));
  }
  void bundle_node() const {
    fs::create_directories(resources() / "binaries");
    fs::copy_file(shell::current_executable()->parent_path() / "kelnir_stand_in_server.exe",
                  resources() / "binaries" / BUNDLED_NODE_NAME, fs::copy_options::overwrite_existing);
  }
};

class App : public test::SupervisedApp {
 public:
  explicit App(const Home& home, SupervisorTimings timings = fast_timings())
      : SupervisedApp(home.resolver(), home.identifier, timings) {}
};

// Holds a listening socket on 127.0.0.1:port while alive.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port) {
    if (!shell::winsock_ready()) return;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held_ = socket_ != INVALID_SOCKET && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(socket_, 4) == 0;
  }
  ~PortHolder() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool held() const { return held_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  bool held_ = false;
};

std::string splash(std::string_view text) {
  std::string script(SPLASH_STATUS_SCRIPT);
  return script.replace(script.find("{}"), 2, text);
}

bool process_running(pid_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

class WindowsSupervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another run may hold 50872 for a moment; wait for it rather than share.
    ASSERT_TRUE(eventually([&] {
      holder_ = std::make_unique<PortHolder>(PREFERRED_SIDECAR_PORT);
      return holder_->held();
    }));
  }
  std::unique_ptr<PortHolder> holder_;
};

TEST_F(WindowsSupervisor, PreferredPortWhenFreeElseOneTheSystemAssigns) {
  test::LogCapture log;
  auto busy = choose_sidecar_port();
  ASSERT_TRUE(busy) << busy.error();
  EXPECT_NE(*busy, PREFERRED_SIDECAR_PORT);
  EXPECT_THAT(log.messages(Level::warn),
              ::testing::ElementsAre(fmt::format("Preferred sidecar port 50872 is unavailable; using fallback port {}",
                                                 *busy)));
  holder_.reset();
  auto free = choose_sidecar_port();
  ASSERT_TRUE(free) << free.error();
  EXPECT_EQ(*free, PREFERRED_SIDECAR_PORT);
  EXPECT_TRUE(PortHolder(PREFERRED_SIDECAR_PORT).held()) << "the probe keeps no socket open";
}

TEST_F(WindowsSupervisor, StartFromTheBundleToTheLoginPageThenAWarmStart) {
  Home home;
  home.use_server("serve");
  home.bundle_node();
  pid_t first_server = 0;
  {
    test::LogCapture log;
    App app(home);
    ASSERT_TRUE(eventually([&] { return app.navigated(); }));
    const std::uint16_t port = get_sidecar_port(app.state());
    const std::string login = login_url(port, "1.0.37");
    EXPECT_THAT(app.navigations(), ::testing::ElementsAre(login));
    ASSERT_TRUE(eventually([&] { return app.main().scripts.size() == 3; }));
    EXPECT_THAT(app.main().scripts, ::testing::ElementsAre(splash("Preparing application files..."),
                                                           splash("Starting server..."), login_retry_script(login)));
    EXPECT_TRUE(log.contains(Level::info, "Sidecar stdout -> " + display_path(home.stdout_log()) + " | stderr -> " +
                                              display_path(home.stderr_log())));
    EXPECT_EQ(test::read_file(home.bundle() / ".kelnir-desktop-version"),
              "version=1.0.37\narchive_fnv1a=" + fingerprint_archive(home.resources() / "standalone.tar.gz").value() +
                  "\n");

    // What the server got: the bundled program (not "node"), its script as
    // UTF-16, the variables, the bundle as working folder, no console.
    ASSERT_TRUE(eventually([&] { return test::read_file(home.stdout_log()).find("port ") != std::string::npos; }));
    const std::string out = test::read_file(home.stdout_log());
    const std::vector<std::string> lines = {
        "arg " + display_path(home.bundle() / "server.js"),
        "env PORT=" + std::to_string(port),
        "env HOSTNAME=127.0.0.1",
        "env NEXT_PUBLIC_API_URL=" + std::string(settings::DEFAULT_API_URL),
        "env KELNIR_DESKTOP=1",
        "env NODE_PATH=" + display_path(home.bundle() / "node_modules"),
        "folder " + display_path(home.bundle()),
        "console-window 0",
    };
    for (const auto& line : lines) EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\nin:\n" << out;
    for (const auto& m : log.messages(Level::warn)) EXPECT_FALSE(m.starts_with("Bundled node not found")) << m;
    first_server = app.server_pid();
    ASSERT_NE(first_server, 0);
  }
  EXPECT_TRUE(eventually([&] { return !process_running(first_server); }, 10s)) << "quit ended the server";

  // The second start finds the bundle current and extracts nothing.
  test::LogCapture log;
  App again(home);
  ASSERT_TRUE(eventually([&] { return again.navigated(); }));
  EXPECT_THAT(again.navigations(), ::testing::ElementsAre(login_url(get_sidecar_port(again.state()), "1.0.37")));
  for (const auto& m : log.messages(Level::info)) EXPECT_FALSE(m.starts_with("Extracting standalone bundle")) << m;
  EXPECT_TRUE(log.contains(Level::info, "Standalone already extracted for v1.0.37 (" +
                                            fingerprint_archive(home.resources() / "standalone.tar.gz").value() +
                                            ") at: " + display_path(home.bundle())));
}

TEST_F(WindowsSupervisor, FailedStartsShowTheirErrorPage) {
  struct Case {
    const char* name;
    std::function<void(const Home&)> prepare;
    std::function<std::vector<std::string>(const Home&, std::uint16_t port)> pages;
    const char* error_line;  // the error logged, before its text
    std::size_t scripts;     // scripts evaluated: status texts, and the login watchdog after a login page
    std::chrono::milliseconds ready_wait = 1500ms;  // long enough for a start under Wine, short for a silent server
  };
  const Case cases[] = {
      {"archive missing", [](const Home& home) { home.bundle_node(); },
       [](const Home& home, std::uint16_t) {
         return std::vector{error_page_address(
             SPAWN_FAILED_PAGE, "standalone.tar.gz not found at: " +
                                    display_path(home.resources() / "standalone.tar.gz") + ". Is the archive bundled?")};
       },
       "Failed to spawn sidecar: ", 1},
      {"server ends before it answers",
       [](const Home& home) {
         home.use_server("exit 3");
         home.bundle_node();
       },
       [](const Home& home, std::uint16_t) {
         return std::vector{error_page_address(
             NOT_READY_PAGE, "Sidecar exited prematurely with ExitStatus(ExitStatus(3)). Check " +
                                 display_path(home.stderr_log()) + ". Last stderr output:\nstand-in failing on purpose")};
       },
       "Sidecar failed to become ready: ", 2},
      {"server never answers",
       [](const Home& home) {
         home.use_server("silent");
         home.bundle_node();
       },
       [](const Home& home, std::uint16_t port) {
         return std::vector{error_page_address(NOT_READY_PAGE, fmt::format("Sidecar did not become ready on port {} "
                                                                           "within 2s. Check {} for details.",
                                                                           port, display_path(home.stderr_log())))};
       },
       "Sidecar failed to become ready: ", 2},
      {"server ends after the login page",
       [](const Home& home) {
         home.use_server("once 5");
         home.bundle_node();
       },
       [](const Home&, std::uint16_t port) {
         return std::vector{login_url(port, "1.0.37"),
                            error_page_address(SERVER_STOPPED_PAGE, "ExitStatus(ExitStatus(5))")};
       },
       "Sidecar exited after navigation: ", 3, 30s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    c.prepare(home);
    SupervisorTimings timings = fast_timings();
    timings.ready_wait = c.ready_wait;
    test::LogCapture log;
    App app(home, timings);
    const auto expected_count = c.pages(home, 0).size();
    ASSERT_TRUE(eventually([&] { return app.navigations().size() == expected_count; }));
    EXPECT_THAT(app.navigations(), ::testing::ElementsAreArray(c.pages(home, get_sidecar_port(app.state()))));
    bool logged = false;
    for (const auto& m : log.messages(Level::error)) logged = logged || m.starts_with(c.error_line);
    EXPECT_TRUE(logged) << c.error_line;
    std::this_thread::sleep_for(400ms);  // a login watchdog would have run by now
    EXPECT_EQ(app.main().scripts.size(), c.scripts);
  }
}

#ifdef KELNIR_BUNDLED_NODE
// The Node.js a release carries (node.exe of the pinned release) as the
// supervisor starts it: a plain server script on the port and host it gets,
// answering the health request, and the login page after it.
TEST_F(WindowsSupervisor, TheShippedNodeJsServesTheBundle) {
  Home home;
  home.use_server(R"JS('use strict';
const http = require('http');
const port = Number(process.env.PORT);
http.createServer((req, res) => {
  res.writeHead(req.url === '/api/desktop-health' ? 200 : 404);
  res.end();
}).listen(port, process.env.HOSTNAME, () => {
  console.log(`node ${process.version} ${process.platform} on ${process.env.HOSTNAME}:${port} desktop ${process.env.KELNIR_DESKTOP}`);
});
)JS");
  fs::create_directories(home.resources() / "binaries");
  fs::copy_file(KELNIR_BUNDLED_NODE, home.resources() / "binaries" / BUNDLED_NODE_NAME,
                fs::copy_options::overwrite_existing);
  test::LogCapture log;
  App app(home);
  ASSERT_TRUE(eventually([&] { return app.navigated(); }, 120s));
  const std::uint16_t port = get_sidecar_port(app.state());
  EXPECT_THAT(app.navigations(), ::testing::ElementsAre(login_url(port, "1.0.37")))
      << test::read_file(home.stderr_log());
  EXPECT_THAT(test::read_file(home.stdout_log()),
              ::testing::HasSubstr(fmt::format("win32 on 127.0.0.1:{} desktop 1", port)));
  for (const auto& m : log.messages(Level::warn)) EXPECT_FALSE(m.starts_with("Bundled node not found")) << m;
}
#endif

// Without a Node.js among the resources the program falls back to "node"
// on the search path; Windows has none here, and the start says why.
TEST_F(WindowsSupervisor, NoNodeAnywhereFailsTheStartWithTheSystemsReason) {
  Home home;
  home.use_server("serve");
  test::LogCapture log;
  App app(home);
  ASSERT_TRUE(eventually([&] { return app.navigated(); }));
  const std::string first = display_path(home.resources() / "binaries" / BUNDLED_NODE_NAME);
  const std::string second = display_path(home.resources() / BUNDLED_NODE_NAME);
  EXPECT_TRUE(log.contains(Level::warn, "Bundled node not found at " + first + " or " + second +
                                            ", falling back to system node"));
  constexpr std::string_view logged = "Failed to spawn sidecar: ";
  std::string error;
  for (const auto& m : log.messages(Level::error))
    if (m.starts_with(logged)) error = m.substr(logged.size());
  const std::string_view refused = "Failed to spawn Node sidecar: ";
  ASSERT_THAT(error, ::testing::StartsWith(std::string(refused)));
  EXPECT_GT(error.size(), refused.size()) << "the system's reason follows";
  EXPECT_THAT(app.navigations(), ::testing::ElementsAre(error_page_address(SPAWN_FAILED_PAGE, error)));
  EXPECT_EQ(get_sidecar_port(app.state()), 0);
}

}  // namespace
}  // namespace kelnir::sidecar
