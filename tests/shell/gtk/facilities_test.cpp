// The core facilities' table of page calls from a page on 127.0.0.1 in the
// real window, under the program's own permission table.
#ifdef SHELL_GTK_TEST_WITH_PROGRAM_CONFIG
#include <gtest/gtest.h>

#include <set>

#include "common/facility_cases.hpp"
#include "config/app_context.hpp"
#include "config/embedded_assets.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;

// camelCase of a facility or operation name, as the page object names it.
std::string camel(std::string_view name) {
  std::string out;
  bool upper = false;
  for (char ch : name) {
    if (ch == '-') {
      upper = true;
      continue;
    }
    out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch);
    upper = false;
  }
  return out;
}

TEST(CoreFacilities, PageInTheRealWindowGetsTheTable) {
  auto context = kelnir::config::create_app_context(kelnir::config::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  context->main_window.devtools = false;
  test_support::HttpServer server("127.0.0.1");
  server.add("/page.html", "<!doctype html><title>facilities</title><p>page</p>");
  const auto cases = facility_cases::cases();

  shell::AppBuilder builder;
  builder.backend(shell::gtk::make_gtk_backend());
  int close_requests = 0;
  builder.on_window_event([&](const shell::Window&, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::close_requested) return;
    ++close_requests;
    event.prevent_close();  // the window stays for the rest of the table
  });
  std::vector<std::pair<bool, nlohmann::json>> answers;
  std::vector<std::string> missing_calls;
  nlohmann::json saved = nlohmann::json::object();
  std::string final_title;
  builder.setup([&](shell::AppHandle& app) -> shell::Status {
    app.backend().post([&, app]() mutable {
      auto main = app.get_window("main");
      WebKitWebView* view = shell::gtk::native_web_view("main");
      const auto url = server.url("/page.html");
      if (main->navigate(url)) {
        test_support::wait_until([&] { return !webkit_web_view_is_loading(view) && main->url() == url; });
        test_support::wait_until(
            [&] { return test_support::eval_js(view, "return typeof window.__KELNIR__;") == "\"object\""; });
      }
      for (const auto& c : cases) {
        const auto args = facility_cases::substitute_args(c.args, saved);
        const auto colon = c.command.find(':');
        const auto probe = "var f = window.__KELNIR__['" + camel(c.command.substr(0, colon)) + "'];" +
                           "return !!f && typeof f['" + camel(c.command.substr(colon + 1)) + "'] === 'function';";
        if (!c.error.ends_with("not allowed by ACL") && test_support::eval_js(view, probe) != "true")
          missing_calls.push_back(c.command);
        const auto text = test_support::eval_js(
            view, "var r;"
                  "try { r = { ok: true, value: await window.__KELNIR__.invoke(" +
                      nlohmann::json(c.command).dump() + ", " + args.dump() +
                      ") }; } catch (e) { r = { ok: false, value: String(e) }; }"
                      "if (r.value === undefined) r.value = null;"
                      "return r;");
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_object()) {
          answers.emplace_back(false, nlohmann::json(text));
          continue;
        }
        const bool ok = parsed["ok"].get<bool>();
        if (ok && !c.save.empty()) saved[c.save] = facility_cases::saved_value(parsed["value"]);
        answers.emplace_back(ok, parsed["value"]);
      }
      if (GtkWindow* window = shell::gtk::native_gtk_window("main")) final_title = gtk_window_get_title(window);
      app.exit(0);
    });
    return {};
  });
  auto code = builder.run(std::move(*context));
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    facility_cases::expect_answer(cases[i], answers[i].first, answers[i].second, saved, /*headless=*/false);
  EXPECT_TRUE(missing_calls.empty()) << "the page object lacks " << nlohmann::json(missing_calls).dump();
  EXPECT_EQ(close_requests, 1) << "window:close runs the close-request path";
  EXPECT_EQ(final_title, "Facility table");
}

}  // namespace
#endif
