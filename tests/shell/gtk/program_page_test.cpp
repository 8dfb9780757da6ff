// The program's own loading page in the real window, under its real policy
// and permission table: the version line is filled through the bridge.
#ifdef SHELL_GTK_TEST_WITH_PROGRAM_CONFIG
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

#ifdef SHELL_GTK_TEST_WITH_PROGRAM
#include <algorithm>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>
#include <vector>

#include "setup.hpp"
#include "sidecar/error_pages.hpp"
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

// The window on the GTK back end, answering the loading page's one call.
void answer_app_version(shell::AppBuilder& builder) {
  builder.backend(shell::gtk::make_gtk_backend());
  builder.invoke_handler([](shell::CommandRequest& r) {
    if (r.command != "get_app_version") return false;
    r.resolver.resolve(shell::app_version_text(r.app.context()));
    return true;
  });
}

TEST(ProgramLoadingPage, ShowsTheConfiguredVersionThroughTheBridge) {
  auto context = kelnir::config::create_app_context(kelnir::config::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  const std::string expected = "\"v" + shell::app_version_text(*context) + "\"";
  shell::AppBuilder builder;
  answer_app_version(builder);
  std::string version, status;
  builder.setup([&](shell::AppHandle& app) -> shell::Status {
    app.backend().post([&, app]() mutable {
      WebKitWebView* view = shell::gtk::native_web_view("main");
      const std::string read = "var e = document.getElementById('version'); return e ? e.textContent : null;";
      test_support::wait_for_js(view, read, expected);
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

// The loading page asks only for the version by name: it gets the page
// object's invoke, listen and emit and no facility calls. A page of the
// program's admitted server still gets the whole page object with the
// facilities' calls beside it; another local server's page gets nothing.
TEST(ProgramLoadingPage, GetsThePageObjectItUsesWhileServedPagesGetTheWhole) {
  test_support::HttpServer admitted("127.0.0.1");
  test_support::HttpServer other("127.0.0.2");
  const std::string page = "<!doctype html><title>served</title><p>served page</p>";
  admitted.add("/login", page);
  other.add("/login", page);
  auto context = kelnir::config::create_app_context(kelnir::config::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  const std::string version = "\"" + shell::app_version_text(*context) + "\"";
  shell::AppBuilder builder;
  answer_app_version(builder);
  // What the page object offers, and what a call by name answers.
  const std::string shape =
      "var api = window.__KELNIR__;"
      "if (typeof api !== 'object') return [typeof api];"
      "var namespaces = Object.getOwnPropertyNames(api).filter(function (n) { return typeof api[n] === 'object'; });"
      "return [Object.getOwnPropertyNames(api).filter(function (n) { return typeof api[n] === 'function'; }).sort(),"
      "  namespaces.length > 0 && typeof api.window.minimize === 'function',"
      "  await api.invoke('get_app_version')];";
  std::map<std::string, std::string> seen;
  builder.setup([&](shell::AppHandle& app) -> shell::Status {
    app.backend().post([&, app]() mutable {
      WebKitWebView* view = shell::gtk::native_web_view("main");
      auto main = app.get_window("main");
      const std::string read = "var e = document.getElementById('version'); return e ? e.textContent : null;";
      test_support::wait_until([&] { return test_support::eval_js(view, read) == "\"v" + version.substr(1); });
      seen["loading page"] = test_support::eval_js(view, shape);
      // As the start-up does once its server answers.
      app.admit_page_origins({admitted.origin(), "http://localhost:" + std::to_string(admitted.port())});
      for (const auto& [name, url] :
           {std::pair{"admitted server", admitted.url("/login")}, std::pair{"other server", other.url("/login")}}) {
        (void)main->navigate(url);
        test_support::wait_until([&, url = url] {
          return !webkit_web_view_is_loading(view) && main->url() == url &&
                 test_support::eval_js(view, "return document.title;") == "\"served\"";
        });
        seen[name] = test_support::eval_js(view, shape);
      }
      app.exit(0);
    });
    return {};
  });
  auto code = builder.run(std::move(*context));
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(seen["loading page"], "[[\"emit\",\"invoke\",\"listen\"],false," + version + "]");
  EXPECT_EQ(seen["admitted server"], "[[\"emit\",\"invoke\",\"listen\"],true," + version + "]");
  EXPECT_EQ(seen["other server"], "[\"undefined\"]");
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
    // As the start-up does: the first status at once, from the blocking
    // pool, while the page is still loading. (The main thread must not wait
    // for it: off the main thread the script waits for the loop.)
    app.runtime().spawn_blocking([app] { kelnir::set_splash_status(app, "Preparing application files..."); });
    app.backend().post([&, app]() mutable {
      WebKitWebView* view = shell::gtk::native_web_view("main");
      const std::string read = "var e = document.getElementById('status'); return e ? e.textContent : null;";
      const std::string loaded = "return document.readyState === 'complete' && !!document.getElementById('status');";
      test_support::wait_for_js(view, loaded, "true");
      // The extraction goes on for a while: the status must show and stay.
      test_support::wait_for_js(view, read, "\"Preparing application files...\"", std::chrono::seconds(5));
      seen.push_back(test_support::eval_js(view, read));
      kelnir::set_splash_status(app, "Starting server...");
      test_support::wait_for_js(view, read, "\"Starting server...\"", std::chrono::seconds(5));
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
#ifdef SHELL_GTK_TEST_WITH_PROGRAM
// Shown again after the start has sent `main` on (a reload, a restored
// history entry), the loading page goes on to where `main` had gone.
TEST(ProgramLoadingPage, ShownAgainAfterTheStartGoesOnToTheLoginPage) {
  test_support::HttpServer server;
  server.add("/login", "<!doctype html><title>login</title><p>Username or Email</p>");
  auto context = kelnir::config::create_app_context(kelnir::config::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  shell::AppBuilder builder;
  builder.backend(shell::gtk::make_gtk_backend());
  builder.manage(std::make_shared<kelnir::SplashStatus>());
  builder.on_window_event([](const shell::Window& window, shell::WindowEvent& event) {
    if (auto app = running_app()) kelnir::handle_window_event(*app, window, event);
  });
  std::string title;
  builder.setup([&](shell::AppHandle& app) -> shell::Status {
    running_app() = app;
    app.backend().post([&, app]() mutable {
      WebKitWebView* view = shell::gtk::native_web_view("main");
      auto main = app.get_window("main");
      const std::string login = server.url("/login");
      // What the start-up thread does once the server answers.
      app.state<kelnir::SplashStatus>()->finish(login);
      (void)main->navigate(login);
      test_support::wait_for_js(view, "return document.title;", "\"login\"");
      (void)main->navigate("appshell://localhost/index.html");
      // First the loading page itself, then wherever it sends `main`.
      const auto uri = [&] { return std::string(webkit_web_view_get_uri(view)); };
      test_support::wait_until([&] { return uri().starts_with("appshell:"); });
      test_support::wait_until(
          [&] { return uri() == login && test_support::eval_js(view, "return document.title;") == "\"login\""; },
          std::chrono::seconds(10));
      title = test_support::eval_js(view, "return document.title;") + " " + webkit_web_view_get_uri(view);
      running_app().reset();
      app.exit(0);
    });
    return {};
  });
  auto code = builder.run(std::move(*context));
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(title, "\"login\" " + server.url("/login"));
}

// Each error page, shown early (before the loading page has drawn) and late
// (in place of a loading page that has drawn), carries its own styling.
// With SHELL_TEST_SCREENSHOTS set, a picture of each goes into that folder.
// Each case starts an application of its own: one test per case, so each
// gets the whole test's time on a busy machine.
struct ErrorPageCase {
  const char* name;
  std::string_view page;
  const char* text_element;  // holds the page text
  bool late;
};

void PrintTo(const ErrorPageCase& c, std::ostream* out) {
  *out << c.name << (c.late ? " after the loading page drew" : " before the loading page drew");
}

class ProgramErrorPages : public ::testing::TestWithParam<ErrorPageCase> {};

TEST_P(ProgramErrorPages, AreStyledWhetherTheLoadingPageHadDrawnOrNot) {
  const ErrorPageCase& c = GetParam();
  const bool late = c.late;
  const std::string text = "Sidecar exited prematurely with ExitStatus(ExitStatus(1)).\nLast stderr output: <a & b>";
  auto context = kelnir::config::create_app_context(kelnir::config::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  shell::AppBuilder builder;
  builder.backend(shell::gtk::make_gtk_backend());
  std::string style;
  std::string not_shown;  // what the view held instead of the error page
  builder.setup([&](shell::AppHandle& app) -> shell::Status {
    auto main = app.get_window("main");
    const std::string address = kelnir::sidecar::error_page_address(c.page, text);
    if (!late) (void)main->navigate(address);
    app.backend().post([&, app, main, address]() mutable {
      WebKitWebView* view = shell::gtk::native_web_view("main");
      if (late) {
        // The loading page has drawn a frame.
        test_support::wait_for_js(view,
                                  "return new Promise(function (r) { requestAnimationFrame(function "
                                  "() { r(!!document.getElementById('status')); }); });",
                                  "true");
        test_support::pump_for(std::chrono::milliseconds(300));
        (void)main->navigate(address);
      }
      if (!test_support::wait_for_js(view, "return location.protocol + !!document.querySelector('h1');",
                                     "\"data:true\"")) {
        const char* uri = webkit_web_view_get_uri(view);
        not_shown = std::string(uri ? uri : "no address").substr(0, 40) +
                    (webkit_web_view_is_loading(view) ? ", still loading" : ", loaded");
      }
      test_support::pump_for(std::chrono::milliseconds(500));
      style = test_support::eval_js(
          view, std::string("var b = getComputedStyle(document.body), t = getComputedStyle(document.querySelector('") +
                    c.text_element +
                    "')); return [b.backgroundColor, b.color, b.paddingTop, t.color, t.fontSize, "
                    "document.querySelector('" +
                    c.text_element + "').textContent];");
      if (const char* folder = std::getenv("SHELL_TEST_SCREENSHOTS"); folder && late) {
        GtkWidget* w = GTK_WIDGET(shell::gtk::native_gtk_window("main"));
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(w), 0, 0, gtk_widget_get_allocated_width(w),
                                                     gtk_widget_get_allocated_height(w));
        if (shot) {
          const std::string file = std::string(folder) + "/error-page-" + c.name + ".png";
          gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
          g_object_unref(shot);
        }
      }
      app.exit(0);
    });
    return {};
  });
  auto code = builder.run(std::move(*context));
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(not_shown, "") << "the error page was not shown within 20 s";
  const std::string shown = std::string_view(c.name) == "server-stopped" ? "Status: " + text : text;
  nlohmann::json expected = {"rgb(15, 23, 42)", "rgb(248, 250, 252)", "40px", "rgb(239, 68, 68)", "12px", shown};
  EXPECT_EQ(style, expected.dump());
}

INSTANTIATE_TEST_SUITE_P(
    EarlyAndLate, ProgramErrorPages, ::testing::ValuesIn([] {
      std::vector<ErrorPageCase> cases;
      for (bool late : {false, true}) {
        cases.push_back({"spawn-failed", kelnir::sidecar::SPAWN_FAILED_PAGE, "pre", late});
        cases.push_back({"not-ready", kelnir::sidecar::NOT_READY_PAGE, "pre", late});
        cases.push_back({"server-stopped", kelnir::sidecar::SERVER_STOPPED_PAGE, "p:nth-of-type(2)", late});
      }
      return cases;
    }()),
    [](const ::testing::TestParamInfo<ErrorPageCase>& case_info) {
      std::string name = std::string(case_info.param.late ? "Late_" : "Early_") + case_info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });
#endif

}  // namespace
#endif
