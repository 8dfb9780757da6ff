// The window survives the end of its page's web process: it loads the page
// again, and shows the error page when the process ends again soon after.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "shell/gtk/crash_page.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "support.hpp"

namespace {

using test_support::eval_js;
using test_support::wait_until;

// Every WebKit web process below this test process (directly, or below the
// sandbox launcher).
std::set<pid_t> web_processes() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto file = entry.path().filename().string();
    if (file.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = std::stoi(file);
    parent[pid] = ppid;
    name[pid] = line.substr(open + 1, close - open - 1);
  }
  std::set<pid_t> found;
  for (const auto& [pid, comm] : name) {
    if (!comm.starts_with("WebKitWebProces")) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent[p]) {
      if (p == ::getpid()) {
        found.insert(pid);
        break;
      }
      if (!parent.contains(p)) break;
    }
  }
  return found;
}

void kill_web_processes() {
  for (pid_t pid : web_processes()) ::kill(pid, SIGKILL);
}

// Runs an application whose window `main` shows a loopback page titled
// "login" that carries the mark `window.mark`; `body` gets the address.
shell::Result<int> run_on_marked_page(
    const std::string& id, const std::function<void(shell::AppHandle&, WebKitWebView*, const std::string&)>& body) {
  test_support::HttpServer server;
  server.add("/login", "<!doctype html><title>login</title><p>login page</p>");
  const std::string login = server.url("/login");
  shell::AppBuilder builder;
  builder.invoke_handler([](shell::CommandRequest& r) {
    if (r.command != "get_app_version") return false;
    r.resolver.resolve("9.8.7");
    return true;
  });
  auto context = test_support::make_context(id, {{"/index.html", "<!doctype html><title>index</title>", {}}},
                                            "default-src 'self'");
  return test_support::run_app(builder, std::move(context), [&](shell::AppHandle& app) {
    auto main = app.get_window("main");
    WebKitWebView* view = shell::gtk::native_web_view("main");
    app.admit_page_origins({server.origin()});
    ASSERT_TRUE(main->navigate(login).has_value());
    // The window's first web process may still be starting: with 24 of
    // these tests at once this first load took over 20 s.
    ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(view) && main->url() == login; },
                           std::chrono::seconds(60)));
    ASSERT_EQ(eval_js(view, "window.mark = 1; return document.title;"), "\"login\"");
    body(app, view, login);
  });
}

// "login true" once a new document of the page is shown (the mark is gone).
std::string shown_again(WebKitWebView* view) {
  const std::string probe = "return document.title + ' ' + (window.mark === undefined);";
  test_support::wait_for_js(view, probe, "\"login true\"", std::chrono::seconds(60));
  return eval_js(view, probe);
}

TEST(WebProcess, EndedProcessReloadsThePageThenShowsTheErrorPage) {
  std::string after_reload, bridge_after_reload, error_url, error_text, login_url;
  auto code =
      run_on_marked_page("test.webprocess", [&](shell::AppHandle& app, WebKitWebView* view, const std::string& login) {
        login_url = login;
        kill_web_processes();
        after_reload = shown_again(view);
        bridge_after_reload = eval_js(view, "return await window.__KELNIR__.invoke('get_app_version');");

        auto main = app.get_window("main");
        kill_web_processes();
        wait_until([&] { return main->url().starts_with("data:") && !webkit_web_view_is_loading(view); },
                   std::chrono::seconds(60));
        error_url = main->url();
        error_text = eval_js(view,
                             "return document.querySelector('h1').textContent + ' | ' + "
                             "document.querySelector('a').getAttribute('href');");
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(after_reload, "\"login true\"") << "the page was not shown again";
  EXPECT_EQ(bridge_after_reload, "\"9.8.7\"") << "the reloaded page has no working bridge";
  EXPECT_EQ(error_url, shell::gtk::crash_page_address(login_url));
  EXPECT_EQ(error_text, nlohmann::json("The page stopped unexpectedly | " + login_url).dump());
}

// A deeply nested value posted to the handler kills the web process while
// WebKit copies it, before the handler runs (only the bridge's own script
// world can post, so the test posts from there). The window comes back with
// the page that was shown.
TEST(WebProcess, DeeplyNestedMessageDoesNotBlankTheWindow) {
  std::string after;
  auto code =
      run_on_marked_page("test.webprocess.deep", [&](shell::AppHandle&, WebKitWebView* view, const std::string&) {
        eval_js(view,
                "var o = {}; for (var i = 0; i < 30000; i++) o = { a: o };"
                "window.webkit.messageHandlers.__kelnirBridge.postMessage(o).then(function () {}, function () {});"
                "return 1;",
                std::chrono::seconds(20), std::string(shell::gtk::bridge::kBridgeWorld).c_str());
        after = shown_again(view);
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(after, "\"login true\"");
}

}  // namespace
