// The program's own loading page in the real window, under its real policy
// and permission table: the version line is filled through the bridge.
#ifdef SHELL_GTK_TEST_WITH_PROGRAM_CONFIG
#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

#ifdef SHELL_GTK_TEST_WITH_PROGRAM
#include <optional>
#include <thread>
#include <vector>

#include "setup.hpp"
#include "sidecar/startup.hpp"
#endif

namespace {

#ifdef SHELL_GTK_TEST_WITH_PROGRAM
// The window-event handler needs the application; the setup hook hands it.
std::optional<shell::AppHandle>& running_app() {
  static std::optional<shell::AppHandle> app;
  return app;
}
#endif

TEST(ProgramLoadingPage, ShowsTheConfiguredVersionThroughTheBridge) {
  auto context = kelnir::config::create_app_context(kelnir::config::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  const std::string expected = "\"v" + shell::app_version_text(*context) + "\"";
  shell::AppBuilder builder;
  builder.backend(shell::gtk::make_gtk_backend());
  builder.invoke_handler([](shell::CommandRequest& r) {
    if (r.command != "get_app_version") return false;
    r.resolver.resolve(shell::app_version_text(r.app.context()));
    return true;
  });
  std::string version, status;
  builder.setup([&](shell::AppHandle& app) -> shell::Status {
    app.backend().post([&, app]() mutable {
      WebKitWebView* view = shell::gtk::native_web_view("main");
      const std::string read = "var e = document.getElementById('version'); return e ? e.textContent : null;";
      test_support::wait_until([&] { return test_support::eval_js(view, read) == expected; });
      version = test_support::eval_js(view, read);
      status = test_support::eval_js(view, "return document.getElementById('status').textContent;");
      app.exit(0);
    });
    return {};
  });
  auto code = builder.run(std::move(*context));
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(version, expected);
  EXPECT_EQ(status, "\"Starting application...\"");
}

#ifdef SHELL_GTK_TEST_WITH_PROGRAM
// The start-up writes its first status right after the window is created,
// long before the loading page has loaded, and then extracts the server
// bundle for seconds. The page must show that status, not its own
// "Starting application...", and then the next one.
TEST(ProgramLoadingPage, ShowsAStatusWrittenBeforeItLoaded) {
  auto context = kelnir::config::create_app_context(kelnir::config::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  shell::AppBuilder builder;
  builder.backend(shell::gtk::make_gtk_backend());
  builder.manage(std::make_shared<kelnir::SplashStatus>());
  builder.on_window_event([](const shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::page_loaded) return;
    if (auto app = running_app()) kelnir::handle_window_event(*app, window, event);
  });
  std::vector<std::string> seen;
  builder.setup([&](shell::AppHandle& app) -> shell::Status {
    running_app() = app;
    // As the start-up thread does: the first status at once, from its own
    // thread, while the page is still loading.
    std::thread([app] { kelnir::set_splash_status(app, "Preparing application files..."); }).join();
    app.backend().post([&, app]() mutable {
      WebKitWebView* view = shell::gtk::native_web_view("main");
      const std::string read = "var e = document.getElementById('status'); return e ? e.textContent : null;";
      const std::string loaded = "return document.readyState === 'complete' && !!document.getElementById('status');";
      test_support::wait_until([&] { return test_support::eval_js(view, loaded) == "true"; });
      // The extraction goes on for a while: the status must show and stay.
      test_support::wait_until([&] { return test_support::eval_js(view, read) == "\"Preparing application files...\""; },
                               std::chrono::seconds(5));
      seen.push_back(test_support::eval_js(view, read));
      kelnir::set_splash_status(app, "Starting server...");
      test_support::wait_until([&] { return test_support::eval_js(view, read) == "\"Starting server...\""; },
                               std::chrono::seconds(5));
      seen.push_back(test_support::eval_js(view, read));
      running_app().reset();
      app.exit(0);
    });
    return {};
  });
  auto code = builder.run(std::move(*context));
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"\"Preparing application files...\"", "\"Starting server...\""}));
}
#endif

}  // namespace
#endif
