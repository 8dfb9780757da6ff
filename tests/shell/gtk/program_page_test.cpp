// The program's own loading page in the real window, under its real policy
// and permission table: the version line is filled through the bridge.
#ifdef SHELL_GTK_TEST_WITH_PROGRAM_CONFIG
#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

namespace {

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

}  // namespace
#endif
