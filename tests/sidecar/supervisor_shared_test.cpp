// The supervisor's start on every platform, on the headless window back end:
// the port it takes, the bundle unpacked and the server started with a
// Node.js among the resources, the health wait, and window `main` sent to the
// login page or to the error page of what went wrong. Only 127.0.0.1 is used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sidecar/error_pages.hpp"
#include "sidecar/sidecar_state.hpp"
#include "sidecar/spawn.hpp"
#include "sidecar/standalone_bundle.hpp"
#include "sidecar/startup.hpp"
#include "sidecar/text_util.hpp"
#include "supervisor_fixture.hpp"

namespace kelnir::sidecar {
namespace {

using namespace std::chrono_literals;
using namespace test;
using shell::log::Level;

// The fixture holds 50872 on entry, so the first choice must fall back, and exactly one warning
// must name the port it returned.
TEST_F(Supervisor, PreferredPortWhenFreeElseOneTheSystemAssigns) {
  LogCapture log;
  auto busy = choose_sidecar_port();
  ASSERT_TRUE(busy) << busy.error();
  EXPECT_NE(*busy, PREFERRED_SIDECAR_PORT);
  EXPECT_THAT(own_warnings(log), ::testing::ElementsAre(fmt::format(
                                     "Preferred sidecar port 50872 is unavailable; using fallback port {}", *busy)));
  // A remembered port comes after 50872 and before any other, while free.
  PortHolder other(0);
  // The fallback port was only probed, not kept, so asking with it as the remembered port gives it
  // back while 50872 is still held.
  auto remembered = choose_sidecar_port(*busy);
  ASSERT_TRUE(remembered) << remembered.error();
  EXPECT_EQ(*remembered, *busy);
  // `other` keeps listening on its system-assigned port, so remembering that port must not return
  // it; the choice moves on to yet another port.
  auto remembered_taken = choose_sidecar_port(other.port());
  ASSERT_TRUE(remembered_taken) << remembered_taken.error();
  EXPECT_NE(*remembered_taken, other.port());
  // Releasing the fixture's hold frees 50872, which must now win over the remembered port.
  holder_.reset();
  // A port just closed may be taken for a moment longer (under Wine).
  shell::Result<std::uint16_t> free = 0;
  // Each try is a fresh probe, and `free` keeps the last result so the assertions after the wait
  // see what the final try returned.
  EXPECT_TRUE(eventually(
      [&] {
        free = choose_sidecar_port(*busy);
        return free && *free == PREFERRED_SIDECAR_PORT;
      },
      kPortWait));
  ASSERT_TRUE(free) << free.error();
  EXPECT_EQ(*free, PREFERRED_SIDECAR_PORT);
  // Binding 50872 right after the choice only succeeds if the chooser released its socket.
  EXPECT_TRUE(PortHolder(PREFERRED_SIDECAR_PORT).held()) << "the probe keeps no socket open";
}

// Runs the program twice on one Home. The first start unpacks the bundle and writes a marker. The
// second start uses the same archive and version, so it must find the marker and unpack nothing.
TEST_F(Supervisor, StartsOnAnAssignedPortToTheLoginPageThenAWarmStartExtractsNothing) {
  Home home;
  home.use_server(serving_server());
  home.bundle_node();
  // The same archive path the program unpacks, fingerprinted here for both the marker and the
  // warm-start log line.
  const std::string archive = (home.resources() / "standalone.tar.gz").string();
  std::uint16_t first_port = 0;
  {
    LogCapture log;
    // Leaving this block runs the App's destructor: it stops the server, ends the loop and joins
    // it, so nothing of the first run is left when the second starts.
    App app(home);
    ASSERT_TRUE(eventually([&] { return app.navigated(); })) << app.seen() << log.text();
    const std::uint16_t port = get_sidecar_port(app.state());
    // Kept for the second run, which must return to this port while 50872 is still held.
    first_port = port;
    EXPECT_NE(port, PREFERRED_SIDECAR_PORT);
    const std::string login = login_url(port, "1.0.37");
    EXPECT_THAT(app.navigations(), ::testing::ElementsAre(login));
    // The login watchdog evaluates its script once, after its delay.
    ASSERT_TRUE(eventually([&] { return app.main().scripts.size() == 3; })) << app.seen() << log.text();
    // The two splash texts come before the navigation, and the watchdog's retry script for that
    // same login address comes last.
    EXPECT_THAT(app.main().scripts, ::testing::ElementsAre(splash("Preparing application files..."),
                                                           splash("Starting server..."), login_retry_script(login)));
    EXPECT_THAT(own_warnings(log), ::testing::ElementsAre(fmt::format(
                                       "Preferred sidecar port 50872 is unavailable; using fallback port {}", port)))
        << "the bundled Node.js is found";
    EXPECT_TRUE(log.contains(Level::info, "Sidecar is ready on port " + std::to_string(port)));
    EXPECT_TRUE(log.contains(Level::info, "Sidecar stdout -> " + display_path(home.stdout_log()) + " | stderr -> " +
                                              display_path(home.stderr_log())));
    // The marker: version and fingerprint, one final line feed.
    EXPECT_EQ(read_file(home.bundle() / ".kelnir-desktop-version"),
              "version=1.0.37\narchive_fnv1a=" + fingerprint_archive(archive).value() + "\n");
  }

  // What the first server said stays beside the second's logs.
  write_file(home.stderr_log(), "first run's last words\n");
  // A fresh capture, so the absence of an extraction message is checked against the second run
  // alone.
  LogCapture log;
  App again(home);
  ASSERT_TRUE(eventually([&] { return again.navigated(); })) << again.seen() << log.text();
  EXPECT_THAT(again.navigations(), ::testing::ElementsAre(login_url(first_port, "1.0.37")))
      << "50872 still taken: the port of the start before, so the same origin and page storage";
  // The first run's stderr log must have been moved aside as the previous log, not overwritten,
  // and the second run's logs then start anew.
  EXPECT_EQ(read_file(previous_log_path(home.stderr_log())), "first run's last words\n");
  EXPECT_TRUE(std::filesystem::exists(previous_log_path(home.stdout_log())));
  // Every info message is checked, so an extraction logged under any wording that starts this way
  // fails the test.
  for (const auto& m : log.messages(Level::info)) EXPECT_FALSE(m.starts_with("Extracting standalone bundle")) << m;
  EXPECT_TRUE(log.contains(Level::info, "Standalone already extracted for v1.0.37 (" +
                                            fingerprint_archive(archive).value() +
                                            ") at: " + display_path(home.bundle())));
}

// Each case gets its own Home, so one case's archive, bundle and logs never reach the next. The
// fixture's hold on 50872 lasts for all of them.
TEST_F(Supervisor, FailedStartsShowTheirErrorPage) {
  struct Case {
    const char* name;
    std::string server_js;  // empty: no archive
    // Takes the port because some addresses contain it; called with 0 when only the count is
    // needed.
    std::function<std::vector<std::string>(const Home&, std::uint16_t port)> pages;
    const char* error_line;  // the error logged, before its text
    std::size_t scripts;     // scripts evaluated: status texts, and the login watchdog after a login page
    std::chrono::milliseconds ready_wait = 1500ms;  // long enough for a start under Wine, short for a silent server
  };
  const Case cases[] = {
      {"archive missing", "",
       [](const Home& home, std::uint16_t) {
         // Only the first splash text runs before the spawn fails, hence one script. This case
         // alone passes the bundle folder to the notes.
         return std::vector{error_page_address(
             SPAWN_FAILED_PAGE,
             "standalone.tar.gz not found at: " + display_path(home.resources() / "standalone.tar.gz") +
                 ". Is the archive bundled?",
             error_page_notes(home.bundle(), home.stderr_log().parent_path()))};
       },
       "Failed to spawn sidecar: ", 1},
      {"server ends before it answers", failing_server(3),
       [](const Home& home, std::uint16_t) {
         // The server's exit code 3 shows up in the text, and its one stderr line is quoted as its
         // last output. The 30s wait keeps a slow start from turning into a timeout.
         return std::vector{error_page_address(NOT_READY_PAGE,
                                               "Sidecar exited prematurely with ExitStatus(ExitStatus(3)). Check " +
                                                   display_path(home.stderr_log()) + ". Last stderr output:\n" +
                                                   std::string(kFailingServerText),
                                               error_page_notes(std::nullopt, home.stderr_log().parent_path()))};
       },
       "Sidecar failed to become ready: ", 2, 30s},
      {"server never answers", silent_server(),
       [](const Home& home, std::uint16_t port) {
         // The case's 1500ms wait appears as 2s in the expected message.
         return std::vector{error_page_address(NOT_READY_PAGE,
                                               fmt::format("Sidecar did not become ready on port {} "
                                                           "within 2s. Check {} for details.",
                                                           port, display_path(home.stderr_log())),
                                               error_page_notes(std::nullopt, home.stderr_log().parent_path()))};
       },
       "Sidecar failed to become ready: ", 2},
      {"server ends after the login page", server_ending_after_one_answer(5),
       [](const Home& home, std::uint16_t port) {
         // Two navigations: the login page first, then the stopped page once the server ends with
         // code 5. The watchdog ran in between, making three scripts.
         return std::vector{login_url(port, "1.0.37"),
                            error_page_address(SERVER_STOPPED_PAGE, "ExitStatus(ExitStatus(5))",
                                               error_page_notes(std::nullopt, home.stderr_log().parent_path()))};
       },
       "Sidecar exited after navigation: ", 3, 30s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    if (!c.server_js.empty()) home.use_server(c.server_js);
    home.bundle_node();
    SupervisorTimings timings = fast_timings();
    timings.ready_wait = c.ready_wait;
    LogCapture log;
    App app(home, timings);
    // The real port is only known after the start, and the number of pages does not depend on it.
    const auto expected_count = c.pages(home, 0).size();
    ASSERT_TRUE(eventually([&] { return app.navigations().size() == expected_count; })) << app.seen() << log.text();
    // Built again with the port the program took, so addresses that contain it match exactly.
    EXPECT_THAT(app.navigations(), ::testing::ElementsAreArray(c.pages(home, get_sidecar_port(app.state()))));
    bool logged = false;
    // One matching error is enough, whatever else was logged at that level.
    for (const auto& m : log.messages(Level::error)) logged = logged || m.starts_with(c.error_line);
    EXPECT_TRUE(logged) << c.error_line;
    EXPECT_TRUE(app.main().title_strip) << "an error page has no title bar: the window gets a strip of its own";
    std::this_thread::sleep_for(400ms);  // a login watchdog would have run by now
    // Only the case that reached the login page counts the watchdog's script; an error page
    // reached first must leave no watchdog run.
    EXPECT_EQ(app.main().scripts.size(), c.scripts);
  }
}

}  // namespace
}  // namespace kelnir::sidecar
