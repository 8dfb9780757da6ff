// The supervisor end to end on the headless window back end with the real
// Node.js, where POSIX systems differ or only they run it: the pages the
// server serves, owner-only files, the server's environment, the watcher
// after a kill. The start and the watcher run on the small fixture bundle and,
// when the build made it, on the real Next.js demo bundle. The cases every
// platform shares are in supervisor_shared_test.cpp.
// These tests use port 50872 and run one at a time (RESOURCE_LOCK).
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include "shell/app.hpp"
#include "settings/config_format.hpp"
#include "settings/records.hpp"
#include "shell/headless/backend.hpp"
#include "sidecar/error_pages.hpp"
#include "sidecar/sidecar_state.hpp"
#include "sidecar/spawn.hpp"
#include "sidecar/standalone_bundle.hpp"
#include "sidecar/startup.hpp"
#include "supervisor_fixture.hpp"

namespace kelnir::sidecar {
namespace {

namespace fs = std::filesystem;
using namespace test;
using shell::log::Level;

bool process_with_cwd_exists(const fs::path& cwd) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    auto link = fs::read_symlink(entry.path() / "cwd", ec);
    if (!ec && link == cwd) return true;
  }
  return false;
}

// A bundle the supervisor starts: the small fixture, or the real Next.js
// demo app with its static files and public folder.
struct BundleCase {
  std::string name;
  fs::path archive;
  std::string ready_line;  // what the server writes to stdout once it listens
  std::string login_text;  // a text of the login page
  bool next_assets;        // serves /_next/static/... and public/kelnir.svg
};

std::vector<BundleCase> bundle_cases() {
  std::vector<BundleCase> cases{
      {"Fixture", KELNIR_FIXTURE_ARCHIVE, "demo server listening", "Username or Email", false}};
#ifdef KELNIR_DEMO_ARCHIVE
  cases.push_back({"NextJs", KELNIR_DEMO_ARCHIVE, "Ready in", "Username or Email", true});
#endif
  return cases;
}

// One HTTP/1.0 GET on 127.0.0.1: the status code and the body, or nullopt.
std::optional<std::pair<int, std::string>> http_get(std::uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[16384];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto head_end = reply.find("\r\n\r\n");
  if (!reply.starts_with("HTTP/1.") || reply.size() < 12 || head_end == std::string::npos) return std::nullopt;
  return std::pair{std::stoi(reply.substr(9, 3)), reply.substr(head_end + 4)};
}

class SupervisorOnBundle : public ::testing::TestWithParam<BundleCase> {};

TEST_P(SupervisorOnBundle, FreshStartServesTheBundlesLoginPageAndKeepsItsFilesPrivate) {
  const BundleCase& bundle = GetParam();
  Home home;
  home.use_archive(bundle.archive);
  std::string login;
  {
    test::LogCapture log;
    App app(home);
    ASSERT_TRUE(eventually([&] { return app.navigated(); })) << "no navigation\n" << app.seen();
    // 50872 unless another program on the machine happens to hold it at
    // this moment; the fallback has a test of its own.
    const std::uint16_t port = get_sidecar_port(app.state());
    login = login_url(port, "1.0.37");
    EXPECT_THAT(app.navigations(), ::testing::ElementsAre(login));
    // No Node.js among the resources, so the system's is used.
    const auto warns = own_warnings(log);
    // The port's warning, when the port was taken, may come first.
    EXPECT_THAT(warns, ::testing::Contains(::testing::StartsWith("Bundled node not found at ")));
    EXPECT_EQ(warns.size(), port == PREFERRED_SIDECAR_PORT ? 1u : 2u);
    EXPECT_TRUE(log.contains(Level::info, "Sidecar is ready on port " + std::to_string(port)));

    // The marker: version and fingerprint, one final line feed.
    auto fingerprint = fingerprint_archive(home.resources() / "standalone.tar.gz").value();
    EXPECT_EQ(test::read_file(home.bundle() / ".kelnir-desktop-version"),
              "version=1.0.37\narchive_fnv1a=" + fingerprint + "\n");
    // The login watchdog evaluates its script once, after its delay.
    ASSERT_TRUE(eventually([&] { return app.main().scripts.size() == 3; })) << app.seen() << log.text();
    EXPECT_THAT(app.main().scripts, ::testing::ElementsAre(splash("Preparing application files..."),
                                                           splash("Starting server..."), login_retry_script(login)));
    EXPECT_TRUE(
        eventually([&] { return test::read_file(home.stdout_log()).find(bundle.ready_line) != std::string::npos; }));
    // The page the window was sent to, and what it loads, come from the bundle.
    const auto page = http_get(port, login.substr(login.find("/login")));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->first, 200);
    EXPECT_NE(page->second.find(bundle.login_text), std::string::npos) << page->second;
    EXPECT_EQ(http_get(port, "/api/desktop-health").value_or(std::pair{0, std::string()}).first, 200);
    if (bundle.next_assets) {
      const auto script = page->second.find("/_next/static/");
      ASSERT_NE(script, std::string::npos);
      const auto script_path = page->second.substr(script, page->second.find('"', script) - script);
      EXPECT_EQ(http_get(port, script_path).value_or(std::pair{0, std::string()}).first, 200) << script_path;
      EXPECT_EQ(http_get(port, "/kelnir.svg").value_or(std::pair{0, std::string()}).first, 200);
    }
    EXPECT_TRUE(log.contains(
        Level::info, "Sidecar stdout -> " + home.stdout_log().string() + " | stderr -> " + home.stderr_log().string()));
    // The bundle and the logs (which hold whatever the server prints) are
    // the user's alone.
    std::vector<std::string> shared;
    for (const fs::path& top : {home.bundle().parent_path(), home.stdout_log().parent_path()}) {
      for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        if (!S_ISLNK(info.st_mode) && (info.st_mode & 077) != 0)
          shared.push_back(fmt::format("{} {:o}", entry.path().string(), info.st_mode & 07777));
      }
    }
    EXPECT_THAT(shared, ::testing::IsEmpty());
    EXPECT_EQ(fs::status(home.stderr_log()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_FALSE(process_with_cwd_exists(home.bundle())) << "the stop ended the server";
}

TEST_F(Supervisor, ServerEnvironmentAndWorkingFolder) {
  Home home;
  home.use_server(R"(
const http = require('http');
const keys = ['PORT', 'HOSTNAME', 'NEXT_PUBLIC_API_URL', 'KELNIR_DESKTOP', 'NODE_PATH', 'KELNIR_TEST_INHERITED'];
const env = {};
for (const k of keys) env[k] = process.env[k];
console.log(JSON.stringify({ env, cwd: process.cwd(), argv: process.argv.slice(1) }));
http.createServer((req, res) => { res.writeHead(200); res.end('ok'); }).listen(+process.env.PORT, process.env.HOSTNAME);
)");
  ::setenv("KELNIR_TEST_INHERITED", "kept", 1);
  ::setenv("KELNIR_DESKTOP", "0", 1);  // replaced for the server
  App app(home);
  ASSERT_TRUE(eventually([&] { return app.navigated(); })) << app.seen();
  auto port = std::to_string(get_sidecar_port(app.state()));
  std::string out;
  ASSERT_TRUE(eventually([&] { return !(out = test::read_file(home.stdout_log())).empty(); }));
  auto bundle = fs::canonical(home.bundle()).string();
  EXPECT_EQ(
      out,
      R"({"env":{"PORT":")" + port +
          R"(","HOSTNAME":"127.0.0.1","NEXT_PUBLIC_API_URL":"https://api.kelnir.example","KELNIR_DESKTOP":"1","NODE_PATH":")" +
          home.bundle().string() + R"(/node_modules","KELNIR_TEST_INHERITED":"kept"},"cwd":")" + bundle +
          R"(","argv":[")" + home.bundle().string() + "/server.js\"]}\n");
  ::unsetenv("KELNIR_TEST_INHERITED");
  ::unsetenv("KELNIR_DESKTOP");
}

// An API address too long for the server's environment (Linux takes 128 KiB
// per string), saved by an older version or by hand, once made every start
// fail with "Argument list too long"; it loads as absent instead.
TEST_F(Supervisor, StoredApiUrlTooLongForTheEnvironmentStillStarts) {
  Home home;
  home.use_server(R"(
const http = require('http');
console.log(JSON.stringify({ api: process.env.NEXT_PUBLIC_API_URL }));
http.createServer((req, res) => { res.writeHead(200); res.end('ok'); }).listen(+process.env.PORT, process.env.HOSTNAME);
)");
  auto config = settings::default_app_config();
  config.api_url = "https://" + std::string(200 << 10, 'a') + ".example";
  config.setup_completed = true;
  const auto app_data = *home.resolver().app_data_dir();
  fs::create_directories(app_data);
  test::write_file(app_data / "config.json", settings::serialize_app_config_pretty(config));
  App app(home);
  ASSERT_TRUE(eventually([&] { return app.navigated(); }));
  std::string out;
  ASSERT_TRUE(eventually([&] { return !(out = test::read_file(home.stdout_log())).empty(); }));
  EXPECT_EQ(out, R"({"api":"https://api.kelnir.example"})"
                 "\n");
}

TEST_F(Supervisor, LogFolderThatCannotBeMadeStillStartsTheServer) {
  Home home;
  home.use_archive(KELNIR_FIXTURE_ARCHIVE);
  test::write_file(home.dir / "data", "a file where the local data folder should be");
  test::LogCapture log;
  App app(home);
  ASSERT_TRUE(eventually([&] { return app.navigated(); })) << app.seen() << log.text();
  EXPECT_THAT(app.navigations(), ::testing::ElementsAre(login_url(get_sidecar_port(app.state()), "1.0.37")));
  EXPECT_TRUE(log.contains(
      Level::info, "Sidecar stdout -> " + home.stdout_log().string() + " | stderr -> " + home.stderr_log().string()));
}

TEST_P(SupervisorOnBundle, ServerKilledAfterNavigationShowsTheStoppedPageWithinASecond) {
  Home home;
  home.use_archive(GetParam().archive);
  test::LogCapture log;
  App app(home);
  ASSERT_TRUE(eventually([&] { return app.navigated(); })) << app.seen() << log.text();
  std::this_thread::sleep_for(1200ms);  // the watcher is checking by now
  ASSERT_EQ(::kill(app.server_pid(), SIGKILL), 0);
  auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return app.navigations().size() == 2; }, 5s)) << app.seen() << log.text();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 2000ms);  // checks run once a second
  EXPECT_EQ(app.navigations().back(),
            error_page_address(SERVER_STOPPED_PAGE, "ExitStatus(ExitStatus(137))",
                               error_page_notes(std::nullopt, home.stderr_log().parent_path())));
  EXPECT_TRUE(log.contains(Level::error, "Sidecar exited after navigation: ExitStatus(ExitStatus(137))"));
}

// The watcher checks every 100 ms here, for the program's whole life: a
// server that ends long after the start is still reported, one the program
// stops itself never is.
TEST_F(Supervisor, ExitWatcherKeepsWatchingAfterItsChecks) {
  struct Case {
    const char* name;
    std::chrono::milliseconds end_after;  // after the navigation
    bool program_stops_it;
  };
  for (const Case& c : {Case{"killed during the checks", 200ms, false}, Case{"killed after the checks", 1500ms, false},
                        Case{"killed long after the checks", 3000ms, false},
                        Case{"stopped by the program after the checks", 1500ms, true}}) {
    SCOPED_TRACE(c.name);
    Home home;
    home.use_archive(KELNIR_FIXTURE_ARCHIVE);
    test::LogCapture log;
    SupervisorTimings timings = fast_timings();
    timings.exit_watch_interval = 100ms;
    App app(home, timings);
    ASSERT_TRUE(eventually([&] { return app.navigated(); })) << app.seen() << log.text();
    std::this_thread::sleep_for(c.end_after);
    if (c.program_stops_it) {
      stop_sidecar(app.state());
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(app.navigations().size(), 1u);
      EXPECT_FALSE(log.contains(Level::error, "Sidecar exited after navigation"));
      continue;
    }
    ASSERT_EQ(::kill(app.server_pid(), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return app.navigations().size() == 2; }, 5s)) << app.seen() << log.text();
    EXPECT_EQ(app.navigations().back(),
              error_page_address(SERVER_STOPPED_PAGE, "ExitStatus(ExitStatus(137))",
                                 error_page_notes(std::nullopt, home.stderr_log().parent_path())));
    EXPECT_TRUE(log.contains(Level::error, "Sidecar exited after navigation: ExitStatus(ExitStatus(137))"));
  }
}

INSTANTIATE_TEST_SUITE_P(Bundles, SupervisorOnBundle, ::testing::ValuesIn(bundle_cases()),
                         [](const ::testing::TestParamInfo<BundleCase>& bundle) { return bundle.param.name; });

TEST_F(Supervisor, QuitDuringStartLeavesNoServerRunning) {
  // A bundle big enough that the quit lands while the start is under way.
  Home home;
  auto entries = test::minimal_bundle(
      "require('http').createServer((q, s) => { s.writeHead(200); s.end(); })"
      ".listen(+process.env.PORT, process.env.HOSTNAME);\n");
  for (int i = 0; i < 3000; ++i) entries.push_back(test::file_entry("files/f" + std::to_string(i), "data"));
  test::write_tar_gz(home.resources() / "standalone.tar.gz", entries);
  for (auto delay : {0ms, 100ms, 300ms}) {
    SCOPED_TRACE(delay.count());
    fs::remove_all(home.bundle());
    test::LogCapture log;
    {
      // After a stop the readiness wait only probes until its bound.
      SupervisorTimings timings = fast_timings();
      timings.ready_wait = 2s;
      App app(home, timings);
      std::this_thread::sleep_for(delay);
      stop_sidecar(app.state());  // the tray's quit
      // The start-up thread either finds the stop and starts nothing, or had
      // already stored its server, which the stop then ended.
      ASSERT_TRUE(eventually([&] { return app.navigated(); })) << app.seen() << log.text();
      EXPECT_EQ(sidecar_exit_status(app.state()), std::nullopt);
    }
    EXPECT_FALSE(process_with_cwd_exists(fs::weakly_canonical(home.bundle())));
  }
}

TEST_F(Supervisor, UpdateStartAndExitWatcherFollowOnlyASuccessfulStart) {
  Home home;
  home.use_server("process.exit(1);\n");
  {
    App app(home);
    ASSERT_TRUE(eventually([&] { return app.navigated(); })) << app.seen();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(app.update_starts(), 0);
  }
  // Without window `main`: no navigation and no watchdog, but the update
  // start and the exit watcher still run.
  Home other;
  other.use_archive(KELNIR_FIXTURE_ARCHIVE);
  test::LogCapture log;
  App app(other, fast_timings(), /*with_main=*/false);
  ASSERT_TRUE(eventually([&] { return app.update_starts() == 1; }));
  EXPECT_TRUE(log.contains(Level::info, "Sidecar is ready on port " + std::to_string(get_sidecar_port(app.state()))));
  ASSERT_EQ(::kill(app.server_pid(), SIGKILL), 0);
  EXPECT_TRUE(eventually(
      [&] { return log.contains(Level::error, "Sidecar exited after navigation: ExitStatus(ExitStatus(137))"); }, 5s));
}

TEST(NodeProgram, BundledNodeFirstThenSystemNode) {
  test::TempDir res;
  auto in_binaries = res / "binaries" / std::string(BUNDLED_NODE_NAME);
  auto in_root = res / std::string(BUNDLED_NODE_NAME);
  test::write_file(in_root, "");
  EXPECT_EQ(node_program(res.path()), in_root.string());
  test::write_file(in_binaries, "");
  EXPECT_EQ(node_program(res.path()), in_binaries.string());
  fs::remove(in_binaries);
  fs::remove(in_root);
  test::LogCapture log;
  EXPECT_EQ(node_program(res.path()), "node");
  EXPECT_THAT(own_warnings(log), ::testing::ElementsAre("Bundled node not found at " + in_binaries.string() + " or " +
                                                        in_root.string() + ", falling back to system node"));
}

TEST(SidecarLogPaths, LogFolderThenDataFolderLogsThenNothing) {
  constexpr const char* kIdentifier = "example.kelnir.ostrel";
  auto env_with = [](std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  auto exe = []() -> shell::Result<fs::path> { return fs::path("/opt/k/kelnir-ostrel"); };
  shell::PathResolver both(kIdentifier, env_with({{"HOME", "/home/u"}}), exe);
  auto paths = sidecar_log_paths(both);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->first, fs::path("/home/u/.local/share") / kIdentifier / "logs" / "sidecar-stdout.log");
  EXPECT_EQ(paths->second, fs::path("/home/u/.local/share") / kIdentifier / "logs" / "sidecar-stderr.log");
  shell::PathResolver none(kIdentifier, env_with({}), exe);
  EXPECT_EQ(sidecar_log_paths(none), std::nullopt);
}

}  // namespace
}  // namespace kelnir::sidecar
