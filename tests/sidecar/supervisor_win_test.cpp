// The supervisor's start under Wine, where it differs from other platforms:
// the server started hidden with its script as UTF-16, the real node.exe that
// a release carries, and no Node.js anywhere. The cases every platform shares
// are in supervisor_shared_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "settings/records.hpp"
#include "sidecar/error_pages.hpp"
#include "sidecar/sidecar_state.hpp"
#include "sidecar/spawn.hpp"
#include "sidecar/startup.hpp"
#include "sidecar/text_util.hpp"
#include "supervisor_fixture.hpp"

namespace kelnir::sidecar {
namespace {

namespace fs = std::filesystem;
using namespace test;
using shell::log::Level;

bool process_running(pid_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// What the server got: the bundled program (not "node"), its script as
// UTF-16, the variables, the bundle as working folder, no console; quit ends it.
TEST_F(Supervisor, ServerGetsItsScriptVariablesAndFolderHiddenAndQuitEndsIt) {
  Home home;
  home.use_server(serving_server());
  home.bundle_node();
  pid_t server = 0;
  {
    App app(home);
    ASSERT_TRUE(eventually([&] { return app.navigated(); })) << app.seen();
    const std::uint16_t port = get_sidecar_port(app.state());
    ASSERT_TRUE(eventually([&] { return read_file(home.stdout_log()).find("port ") != std::string::npos; }));
    const std::string out = read_file(home.stdout_log());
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
    server = app.server_pid();
    ASSERT_NE(server, 0);
  }
  EXPECT_TRUE(eventually([&] { return !process_running(server); }, 30s)) << "quit ended the server";
}

#ifdef KELNIR_BUNDLED_NODE
// The Node.js a release carries (node.exe of the pinned release) as the
// supervisor starts it: a plain server script on the port and host it gets,
// answering the health request, and the login page after it.
TEST_F(Supervisor, TheShippedNodeJsServesTheBundle) {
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
  LogCapture log;
  App app(home);
  ASSERT_TRUE(eventually([&] { return app.navigated(); }, 120s)) << app.seen() << log.text();
  const std::uint16_t port = get_sidecar_port(app.state());
  EXPECT_THAT(app.navigations(), ::testing::ElementsAre(login_url(port, "1.0.37"))) << read_file(home.stderr_log());
  EXPECT_THAT(read_file(home.stdout_log()), ::testing::HasSubstr(fmt::format("win32 on 127.0.0.1:{} desktop 1", port)));
  for (const auto& m : log.messages(Level::warn)) EXPECT_FALSE(m.starts_with("Bundled node not found")) << m;
}
#endif

// Without a Node.js among the resources the program falls back to "node"
// on the search path; Windows has none here, and the start says why.
TEST_F(Supervisor, NoNodeAnywhereFailsTheStartWithTheSystemsReason) {
  Home home;
  home.use_server("serve");
  LogCapture log;
  App app(home);
  ASSERT_TRUE(eventually([&] { return app.navigated(); })) << app.seen() << log.text();
  const std::string first = display_path(home.resources() / "binaries" / BUNDLED_NODE_NAME);
  const std::string second = display_path(home.resources() / BUNDLED_NODE_NAME);
  EXPECT_TRUE(log.contains(Level::warn,
                           "Bundled node not found at " + first + " or " + second + ", falling back to system node"));
  constexpr std::string_view logged = "Failed to spawn sidecar: ";
  std::string error;
  for (const auto& m : log.messages(Level::error))
    if (m.starts_with(logged)) error = m.substr(logged.size());
  const std::string_view refused = "Failed to spawn Node sidecar: ";
  ASSERT_THAT(error, ::testing::StartsWith(std::string(refused)));
  EXPECT_GT(error.size(), refused.size()) << "the system's reason follows";
  EXPECT_THAT(
      app.navigations(),
      ::testing::ElementsAre(error_page_address(
          SPAWN_FAILED_PAGE, error, error_page_notes(std::filesystem::path("node"), home.stderr_log().parent_path()))));
  EXPECT_EQ(get_sidecar_port(app.state()), 0);
}

}  // namespace
}  // namespace kelnir::sidecar
