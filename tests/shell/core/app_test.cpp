/*
 * Drives the shell's application runner through TestApp, whose builder and fake backend take a run
 * from plugin initialisation through the setup callback and the event loop to exit. The tests
 * cover exit codes asked for from either thread, creation of the main window before setup, plugin
 * order and early exit, state looked up by type, window requests on and off the main thread,
 * queued and prevented closes, event delivery to native listeners and pages, and the order of a
 * restart. Many tests end the loop by calling app.exit inside setup. Others rely on the last
 * window being destroyed, which makes run return 0. The helper types RecordingPlugin, EventLog,
 * FakeLauncher and LockHolder append to vectors owned by the test, so the order of calls can be
 * asserted after run returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_app.hpp"

namespace {

using shell::AppHandle;
using shell::Status;
using shell::WindowEvent;
using shell_test::TestApp;
using Kind = WindowEvent::Kind;

// Each case calls exit either directly in setup or from a thread started there. The thread
// captures the AppHandle by value, so the handle is copied and used off the main thread. The case
// with 101 checks that the code comes back unchanged.
TEST(AppRun, ReturnsTheExitCodeAskedFor) {
  struct Case {
    const char* name;
    bool from_other_thread;
    int code;
  };
  for (const auto& c : {Case{"main thread", false, 7}, Case{"other thread", true, 0}, Case{"large", true, 101}}) {
    SCOPED_TRACE(c.name);
    TestApp t;
    std::thread other;
    auto code = t.run([&](AppHandle& app) -> Status {
      if (c.from_other_thread)
        other = std::thread([app, code = c.code] { app.exit(code); });
      else
        app.exit(c.code);
      return {};
    });
    // The thread is joined after run returns because it may still be running once the loop has
    // ended. Destroying a joinable std::thread would call std::terminate.
    if (other.joinable()) other.join();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, c.code);
  }
}

// At setup the main window must already exist, with its url resolved from the context to the
// app-content scheme, and setup must be running on the backend's main thread.
TEST(AppRun, CreatesMainOnAppContentBeforeSetup) {
  TestApp t;
  auto context = shell_test::test_context();
  context.main_window.decorations = true;
  std::string url_at_setup;
  bool main_thread = false;
  auto code = t.run(
      [&](AppHandle& app) -> Status {
        auto main = app.get_window("main");
        if (!main) return shell::fail("no main window at setup");
        url_at_setup = main->url();
        main_thread = app.backend().is_main_thread();
        app.exit(0);
        return {};
      },
      context);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(url_at_setup, "appshell://localhost/index.html");
  EXPECT_TRUE(main_thread);
  // Exactly one label is listed, so neither start-up nor setup created another window.
  EXPECT_THAT(t.backend->window_labels(), ::testing::ElementsAre("main"));
}

// A setup failure keeps its text behind the prefix "Failed to setup app: " and gets the kind
// setup_failed. Setup runs only once.
TEST(AppRun, SetupErrorEndsRunWithItsText) {
  TestApp t;
  int calls = 0;
  auto code = t.run([&](AppHandle&) -> Status {
    ++calls;
    return shell::fail("tray icon missing");
  });
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "Failed to setup app: tray icon missing");
  EXPECT_EQ(code.error().kind(), shell::ErrorKind::setup_failed);
  EXPECT_EQ(calls, 1);
}

// A builder with no backend registered must fail rather than run.
TEST(AppRun, WithoutBackEndIsAnError) {
  shell::AppBuilder builder;
  auto code = builder.run(shell_test::test_context());
  ASSERT_FALSE(code);
}

// Logs its name in initialize, plus the dumped settings when they are not null. It can optionally
// ask for an exit and can optionally fail. The log is held by reference, so the vector must
// outlive the plugin.
struct RecordingPlugin : shell::Plugin {
  RecordingPlugin(std::string n, std::vector<std::string>& log, std::optional<int> exit = {},
                  std::optional<std::string> error = {})
      : name_(std::move(n)), log_(log), exit_(exit), error_(std::move(error)) {}
  std::string_view name() const override { return name_; }
  Status initialize(AppHandle& app, const nlohmann::ordered_json& settings) override {
    log_.push_back(name_ + (settings.is_null() ? "" : "=" + settings.dump()));
    if (exit_) app.exit(*exit_);
    if (error_) return shell::fail(*error_);
    return {};
  }
  std::string name_;
  std::vector<std::string>& log_;
  std::optional<int> exit_;
  std::optional<std::string> error_;
};

// Start-up reports a setup failure on a line of its own; only the kind says
// which failure that is, never a text that merely reads like one.
TEST(AppPlugins, FailureThatReadsLikeSetupKeepsItsOwnKind) {
  TestApp t;
  std::vector<std::string> log;
  t.builder.plugin(std::make_shared<RecordingPlugin>("shell", log, std::nullopt, "Failed to setup app: lookalike"));
  auto code = t.run(nullptr);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "Failed to setup app: lookalike");
  EXPECT_EQ(code.error().kind(), shell::ErrorKind::other);
}

TEST(AppPlugins, InitialisedInOrderWithTheirSettings) {
  TestApp t;
  std::vector<std::string> log;
  for (const char* n : {"single-instance", "shell", "updater"})
    t.builder.plugin(std::make_shared<RecordingPlugin>(n, log));
  auto context = shell_test::test_context();
  // Only "updater" has an entry, so the other two plugins receive null settings.
  context.plugin_settings = {{"updater", {{"endpoints", {"https://u.example"}}}}};
  std::vector<std::string> log_at_setup;
  auto code = t.run(
      [&](AppHandle& app) -> Status {
        log_at_setup = log;
        // The three plugins share one type, so this only checks that lookup by type finds a
        // registered one.
        EXPECT_NE(app.plugin<RecordingPlugin>(), nullptr);
        app.exit(0);
        return {};
      },
      context);
  ASSERT_TRUE(code) << code.error();
  EXPECT_THAT(log_at_setup,
              ::testing::ElementsAre("single-instance", "shell", "updater={\"endpoints\":[\"https://u.example\"]}"));
}

// A second launch: the first plugin asks for exit 0 while it initialises;
// nothing after it runs, no window exists, no setup.
TEST(AppPlugins, EarlyExitEndsRunBeforeTheLoop) {
  TestApp t;
  std::vector<std::string> log;
  t.builder.plugin(std::make_shared<RecordingPlugin>("single-instance", log, 0));
  t.builder.plugin(std::make_shared<RecordingPlugin>("shell", log));
  bool setup_ran = false;
  auto code = t.run([&](AppHandle&) -> Status {
    setup_ran = true;
    return {};
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_THAT(log, ::testing::ElementsAre("single-instance"));
  EXPECT_FALSE(setup_ran);
  // No window exists after the early exit, so the main window is created only after every plugin
  // has initialised.
  EXPECT_TRUE(t.backend->window_labels().empty());
}

// An initialise error is returned without the setup prefix, and plugin "b" never initialises.
TEST(AppPlugins, InitialiseErrorEndsRunWithIt) {
  TestApp t;
  std::vector<std::string> log;
  t.builder.plugin(std::make_shared<RecordingPlugin>("a", log, std::nullopt, "cannot lock"));
  t.builder.plugin(std::make_shared<RecordingPlugin>("b", log));
  auto code = t.run(nullptr);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "cannot lock");
  EXPECT_THAT(log, ::testing::ElementsAre("a"));
}

// state<T>() returns the very shared_ptr passed to manage. A type that was never managed yields
// nullptr.
TEST(AppState, ManagedByType) {
  struct Sidecar {
    int port = 0;
  };
  struct Other {};
  TestApp t;
  auto sidecar = std::make_shared<Sidecar>();
  t.builder.manage(sidecar);
  auto code = t.run([&](AppHandle& app) -> Status {
    EXPECT_EQ(app.state<Sidecar>(), sidecar);
    EXPECT_EQ(app.state<Other>(), nullptr);
    app.exit(0);
    return {};
  });
  ASSERT_TRUE(code);
}

// Off the main thread a request waits until the loop has run it and reports
// the operation's own result, a failure included.
TEST(WindowRequests, OffMainWaitForTheLoopAndReportTheOperationsResult) {
  TestApp t;
  shell::Status off_main_result = shell::fail("not called");
  bool maximized_when_returned = false;
  shell::Status failing_result;
  shell::Result<bool> later = shell::fail("not called");
  std::thread caller;
  auto code = t.run([&](AppHandle& app) -> Status {
    auto main = *app.get_window("main");
    auto native = t.backend->window("main");
    // main, native and app are copied into the thread, and mutable allows non-const calls on the
    // copies. The results are written through references. Setup returns at once, so these requests
    // are made while the loop is running.
    caller = std::thread([&, main, native, app]() mutable {
      off_main_result = main.maximize();
      // This is read right after maximize returns. It is true only if the call blocked until the
      // loop had applied the request.
      maximized_when_returned = native->state().maximized;
      // fail_operations makes the fake window refuse later operations with this text. Passing
      // nullopt restores normal behaviour.
      native->fail_operations("window system refused");
      failing_result = main.minimize();
      native->fail_operations(std::nullopt);
      later = main.is_maximized();
      app.exit(0);
    });
    return {};
  });
  // The thread's last act is to ask for exit, so it may still be running when run returns.
  caller.join();
  ASSERT_TRUE(code);
  EXPECT_TRUE(off_main_result) << off_main_result.error();
  EXPECT_TRUE(maximized_when_returned) << "the request returned before the loop had run it";
  EXPECT_EQ(failing_result, shell::Status(shell::fail("window system refused")))
      << "off the main thread the operation's own error is reported";
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(*later);
  EXPECT_TRUE(t.backend->window("main")->state().maximized);
}

// On the main thread, requests run synchronously, so the native state reflects them before setup
// returns.
TEST(WindowRequests, OnMainRunAtOnce) {
  TestApp t;
  auto code = t.run([&](AppHandle& app) -> Status {
    auto main = *app.get_window("main");
    auto native = t.backend->window("main");
    EXPECT_TRUE(main.set_decorations(false));
    EXPECT_TRUE(main.navigate("http://127.0.0.1:50872/login"));
    EXPECT_TRUE(main.eval("document.title"));
    EXPECT_TRUE(main.start_dragging());
    const auto s = native->state();
    EXPECT_FALSE(s.decorations);
    EXPECT_EQ(main.url(), "http://127.0.0.1:50872/login");
    EXPECT_THAT(s.navigations, ::testing::ElementsAre("http://127.0.0.1:50872/login"));
    EXPECT_THAT(s.scripts, ::testing::ElementsAre("document.title"));
    EXPECT_EQ(s.drag_requests, 1);
    app.exit(0);
    return {};
  });
  ASSERT_TRUE(code);
}

// The window handle outlives run. Every request through it then fails instead of reaching the
// ended loop.
TEST(WindowRequests, AfterTheLoopEndedAreRefused) {
  TestApp t;
  std::optional<shell::Window> kept;
  auto code = t.run([&](AppHandle& app) -> Status {
    kept = app.get_window("main");
    app.exit(0);
    return {};
  });
  ASSERT_TRUE(code);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->maximize());
  EXPECT_FALSE(kept->is_maximized());
  EXPECT_FALSE(kept->close());
}

// Records the label and kind of every event the builder's handler sees, then forwards the event to
// the optional extra callback, which may change it (for example with prevent_close). attach
// registers on the builder, so it is called before run.
struct EventLog {
  std::vector<std::pair<std::string, Kind>> events;
  void attach(TestApp& t, std::function<void(const shell::Window&, WindowEvent&)> extra = nullptr) {
    t.builder.on_window_event([this, extra](const shell::Window& w, WindowEvent& e) {
      events.emplace_back(w.label(), e.kind);
      if (extra) extra(w, e);
    });
  }
};

// close() is queued even on the main thread; when nobody prevents it the
// window goes, `destroyed` follows, and with no window left run() returns 0.
TEST(WindowClose, AlwaysQueuedThenDestroysAndEndsTheLoop) {
  TestApp t;
  EventLog log;
  log.attach(t);
  bool still_there = false;
  auto code = t.run([&](AppHandle& app) -> Status {
    auto main = *app.get_window("main");
    EXPECT_TRUE(main.close());
    // This is true only if, right after close returned, the window still existed and no event had
    // been delivered. That shows the close was only queued.
    still_there = app.get_window("main").has_value() && log.events.empty();
    return {};
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(still_there);
  EXPECT_THAT(log.events, ::testing::ElementsAre(std::pair{std::string("main"), Kind::close_requested},
                                                 std::pair{std::string("main"), Kind::destroyed}));
  EXPECT_TRUE(t.backend->window("main")->state().destroyed);
}

// Closing is blocked both when it comes from the window's own close() and when the window manager
// asks for it.
TEST(WindowClose, PreventedCloseKeepsTheWindow) {
  struct Case {
    const char* name;
    bool from_window_manager;
  };
  for (const auto& c : {Case{"close()", false}, Case{"window manager", true}}) {
    SCOPED_TRACE(c.name);
    TestApp t;
    EventLog log;
    log.attach(t, [&](const shell::Window&, WindowEvent& e) {
      if (e.kind == Kind::close_requested) e.prevent_close();
    });
    bool exists_after = false;
    auto code = t.run([&](AppHandle& app) -> Status {
      if (c.from_window_manager)
        t.backend->request_close("main");
      else
        (void)app.get_window("main")->close();
      // The check and the exit are posted behind the close request, so exists_after sees the
      // window after the handler prevented the close. Exit code 5 tells this ending apart from the
      // 0 returned when the last window goes.
      app.backend().post([&, app] {
        exists_after = app.get_window("main").has_value();
        app.exit(5);
      });
      return {};
    });
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 5);
    EXPECT_TRUE(exists_after);
    EXPECT_THAT(log.events, ::testing::ElementsAre(std::pair{std::string("main"), Kind::close_requested}));
    EXPECT_FALSE(t.backend->window("main")->state().destroyed);
  }
}

// The event for the unknown label "nobody" reaches no handler. The external destroy still yields
// destroyed and ends the loop.
TEST(WindowEvents, ExternalDestroyAndOtherKindsReachTheHandler) {
  TestApp t;
  EventLog log;
  log.attach(t);
  auto code = t.run([&](AppHandle&) -> Status {
    t.backend->send_window_event("main", Kind::focused);
    t.backend->send_window_event("main", Kind::resized);
    t.backend->send_window_event("nobody", Kind::moved);
    t.backend->destroy_externally("main");
    return {};
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << "the last window gone ends the loop with 0";
  EXPECT_THAT(log.events, ::testing::ElementsAre(std::pair{std::string("main"), Kind::focused},
                                                 std::pair{std::string("main"), Kind::resized},
                                                 std::pair{std::string("main"), Kind::destroyed}));
}

TEST(AppEvents, EmitReachesListenersAndPages) {
  TestApp t;
  std::vector<nlohmann::json> heard;
  std::atomic<bool> heard_on_emitter{false};
  auto code = t.run([&](AppHandle& app) -> Status {
    const auto id = app.listen("deep-link", [&](const nlohmann::json& p) { heard.push_back(p); });
    app.listen("other", [&](const nlohmann::json& p) { heard.push_back(p); });
    // The emitting thread adds its own listener and records whether that listener ran on the same
    // thread. The join makes the first emit complete before unlisten.
    std::thread([&, app] {
      const auto me = std::this_thread::get_id();
      app.listen("deep-link", [&, me](const nlohmann::json&) {
        if (std::this_thread::get_id() == me) heard_on_emitter = true;
      });
      app.emit("deep-link", nlohmann::json::array({"kelnir://open"}));
    }).join();
    // After unlisten, "second" reaches the page but not the first listener. "heard" therefore
    // holds only the first payload, and "other" never fires.
    app.unlisten(id);
    app.emit("deep-link", "second");
    app.backend().post([app] { app.exit(0); });
    return {};
  });
  ASSERT_TRUE(code);
  EXPECT_THAT(heard, ::testing::ElementsAre(nlohmann::json::array({"kelnir://open"})));
  EXPECT_TRUE(heard_on_emitter.load()) << "native listeners run on the emitting thread";
  const auto events = t.backend->window("main")->state().events;
  // The page receives both emits, in the order they were made.
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].first, "deep-link");
  EXPECT_EQ(events[0].second, nlohmann::json::array({"kelnir://open"}));
  EXPECT_EQ(events[1].second, "second");
}

// Records each command and appends "launch" to the shared order. With ok false, launch fails with
// "no such file".
struct FakeLauncher : shell::ProcessLauncher {
  FakeLauncher(bool ok, std::vector<std::string>& order) : ok_(ok), order_(order) {}
  Status launch(const shell::LaunchCommand& command) override {
    launched.push_back(command);
    order_.push_back("launch");
    if (!ok_) return shell::fail("no such file");
    return {};
  }
  bool ok_;
  std::vector<std::string>& order_;
  std::vector<shell::LaunchCommand> launched;
};

// On exit, appends "lock released" to the shared order, so the test can check that plugins release
// before the relaunch.
struct LockHolder : shell::Plugin {
  explicit LockHolder(std::vector<std::string>& order) : order_(order) {}
  std::string_view name() const override { return "single-instance"; }
  void on_exit(AppHandle&) override { order_.push_back("lock released"); }
  std::vector<std::string>& order_;
};

// The new process starts only after the loop ended and the plugins released
// what they hold, so it cannot hand over to the instance that is ending.
TEST(AppRestart, ExitsThenStartsTheSameProgram) {
  TestApp t;
  std::vector<std::string> order;
  auto launcher = std::make_shared<FakeLauncher>(true, order);
  t.builder.process_launcher(launcher);
  t.builder.plugin(std::make_shared<LockHolder>(order));
  t.builder.on_exit([&](AppHandle&) { order.push_back("exit hook"); });
  auto code = t.run([&](AppHandle& app) -> Status {
    app.restart();
    order.push_back("restart asked");
    return {};
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  // restart only asks. Setup goes on to log first, then the exit hook runs, then the plugins'
  // on_exit, and only then the launch.
  EXPECT_THAT(order, ::testing::ElementsAre("restart asked", "exit hook", "lock released", "launch"));
  ASSERT_EQ(launcher->launched.size(), 1U);
  // The relaunched command must equal the current process's own command, here the test binary.
  auto self = shell::current_process_command();
  ASSERT_TRUE(self);
  EXPECT_EQ(launcher->launched[0].executable, self->executable);
  EXPECT_EQ(launcher->launched[0].arguments, self->arguments);
  EXPECT_EQ(launcher->launched[0].executable.stem(), "shell_core_tests");
}

// A failed launch turns run's result into an error with the prefix "Failed to restart: ".
TEST(AppRestart, FailedLaunchIsReportedByRun) {
  TestApp t;
  std::vector<std::string> order;
  auto launcher = std::make_shared<FakeLauncher>(false, order);
  t.builder.process_launcher(launcher);
  auto code = t.run([&](AppHandle& app) -> Status {
    app.restart();
    return {};
  });
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "Failed to restart: no such file");
}

}  // namespace
