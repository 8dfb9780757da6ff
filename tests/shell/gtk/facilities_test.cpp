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

#ifdef SHELL_GTK_TEST_WITH_PROGRAM
#include "notification_server.hpp"
#include "shell/acl/vocabulary.hpp"
#include "shell/fs_facility.hpp"
#include "shell/gtk/plugins.hpp"
#include "shell/process.hpp"
#include "updater/updater_plugin.hpp"
#endif

namespace {

using namespace std::chrono_literals;

// camelCase of a facility or operation name, as the page object names it.
std::string camel(std::string_view name) {
  // A dash is dropped and the next character is upper-cased, so "a-b" becomes "aB". A trailing
  // dash disappears, and "a--b" also gives "aB".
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

// answers holds one (ok, value) pair per case, in table order. saved collects values that later
// cases substitute into their arguments. missing_calls lists commands the page object lacks.
struct TableRun {
  std::vector<std::pair<bool, nlohmann::json>> answers;
  std::vector<std::string> missing_calls;
  nlohmann::json saved = nlohmann::json::object();
  std::string final_title;
};

// Calls every case from a page of a loopback server in window "main", in
// order, and ends the run unless the last case ended it.
void run_table(shell::AppBuilder& builder, const std::vector<facility_cases::Case>& cases, TableRun& run) {
  // The server is shared into both callbacks so it outlives run_table, which returns before
  // builder.run starts the loop. run and cases are captured by reference, so the caller must keep
  // them alive until the run ends.
  auto server = std::make_shared<test_support::HttpServer>("127.0.0.1");
  server->add("/page.html", "<!doctype html><title>facilities</title><p>page</p>");
  builder.setup([&run, &cases, server](shell::AppHandle& app) -> shell::Status {
    // Posted so the table runs on the backend's loop after setup has returned. app is copied in
    // because the callback runs later.
    app.backend().post([&run, &cases, server, app]() mutable {
      auto main = app.get_window("main");
      WebKitWebView* view = shell::gtk::native_web_view("main");
      const auto url = server->url("/page.html");
      app.admit_page_origins({server->origin()});
      // If navigation fails, the waits are skipped and the cases still run, so their answers show
      // the failure.
      if (main->navigate(url)) {
        test_support::wait_until([&] { return !webkit_web_view_is_loading(view) && main->url() == url; });
        test_support::wait_until(
            [&] { return test_support::eval_js(view, "return typeof window.__KELNIR__;") == "\"object\""; });
      }
      for (const auto& c : cases) {
        const auto args = facility_cases::substitute_args(c.args, run.saved);
        // A command is "facility:operation". For "a-b:c-d", the probe checks that
        // window.__KELNIR__.aB.cD is a function.
        const auto colon = c.command.find(':');
        const auto probe = "var f = window.__KELNIR__['" + camel(c.command.substr(0, colon)) + "'];" +
                           "return !!f && typeof f['" + camel(c.command.substr(colon + 1)) + "'] === 'function';";
        // Calls expected to be denied or not found need not exist on the page object, so they are
        // not probed.
        if (!c.error.ends_with("not allowed by ACL") && !c.error.ends_with(" not found") &&
            test_support::eval_js(view, probe) != "true")
          run.missing_calls.push_back(c.command);
        // Every case goes through the generic invoke. A throw becomes ok false with the error
        // text, and undefined becomes null so the value survives JSON.
        const auto text = test_support::eval_js(view,
                                                "var r;"
                                                "try { r = { ok: true, value: await window.__KELNIR__.invoke(" +
                                                    nlohmann::json(c.command).dump() + ", " + args.dump() +
                                                    ") }; } catch (e) { r = { ok: false, value: String(e) }; }"
                                                    "if (r.value === undefined) r.value = null;"
                                                    "return r;");
        // Parsing without exceptions gives a discarded value on bad text, which is recorded as a
        // failure with the raw text as its value.
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_object()) {
          run.answers.emplace_back(false, nlohmann::json(text));
          continue;
        }
        const bool ok = parsed["ok"].get<bool>();
        // Only successful answers are saved, keyed by the case's save name, for later cases to
        // use.
        if (ok && !c.save.empty()) run.saved[c.save] = facility_cases::saved_value(parsed["value"]);
        run.answers.emplace_back(ok, parsed["value"]);
      }
      if (GtkWindow* window = shell::gtk::native_gtk_window("main")) run.final_title = gtk_window_get_title(window);
      // A table that ends with process:exit or process:restart has ended the run.
      if (cases.empty() || !cases.back().command.starts_with("process:")) app.exit(0);
    });
    // Setup reports success at once; the table itself runs later, from the posted callback.
    return {};
  });
}

void expect_table(const std::vector<facility_cases::Case>& cases, const TableRun& run) {
  // The count is checked first so the index below stays in range.
  ASSERT_EQ(run.answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    facility_cases::expect_answer(cases[i], run.answers[i].first, run.answers[i].second, run.saved, /*headless=*/false);
  EXPECT_TRUE(run.missing_calls.empty()) << "the page object lacks " << nlohmann::json(run.missing_calls).dump();
}

TEST(CoreFacilities, PageInTheRealWindowGetsTheTable) {
  auto context = kelnir::config::create_app_context(kelnir::config::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  context->main_window.devtools = false;
  const auto cases = facility_cases::cases();

  shell::AppBuilder builder;
  builder.backend(shell::gtk::make_gtk_backend());
  int close_requests = 0;
  // Every close request is counted and refused, so window:close leaves the window for the later
  // cases.
  builder.on_window_event([&](const shell::Window&, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::close_requested) return;
    ++close_requests;
    event.prevent_close();  // the window stays for the rest of the table
  });
  TableRun run;
  run_table(builder, cases, run);
  // Blocks until app.exit, or a process case at the end of the table, ends the run.
  auto code = builder.run(std::move(*context));
  ASSERT_TRUE(code.has_value()) << code.error();
  expect_table(cases, run);
  EXPECT_EQ(close_requests, 1) << "window:close runs the close-request path";
  EXPECT_EQ(run.final_title, "Facility table");
}

#ifdef SHELL_GTK_TEST_WITH_PROGRAM
// Answers every dialog that shows: a message box with OK, a file chooser
// with Cancel (GTK's own chooser: no portal runs under the test's X server).
class DialogAnswerer {
 public:
  // Every 50 ms on the default main context, tick looks for dialogs to answer. The source holds
  // this, so copying is deleted and the destructor removes the source before the object goes away.
  DialogAnswerer() : source_(g_timeout_add(50, &DialogAnswerer::tick, this)) {}
  ~DialogAnswerer() { g_source_remove(source_); }
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;
  int message_boxes = 0, choosers = 0;

 private:
  static gboolean tick(gpointer data) {
    auto* self = static_cast<DialogAnswerer*>(data);
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      // Only visible dialogs are answered, and dialogs other than file choosers and message boxes
      // are left alone.
      if (!GTK_IS_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) {
        ++self->choosers;
        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
      } else if (GTK_IS_MESSAGE_DIALOG(l->data)) {
        ++self->message_boxes;
        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
      }
    }
    g_list_free(all);
    // Keeps the timeout for the whole run.
    return G_SOURCE_CONTINUE;
  }
  guint source_;
};

// Records each launch instead of starting a process, and always reports success.
class RecordingLauncher final : public shell::ProcessLauncher {
 public:
  shell::Status launch(const shell::LaunchCommand& command) override {
    launched.push_back(command);
    return {};
  }
  std::vector<shell::LaunchCommand> launched;
};

// Every key the program's table grants window "main" on 127.0.0.1 for the
// plugin facilities is called with valid and bad arguments, with the plugins
// the program registers; only the two scope-named keys answer "not found".
TEST(PluginFacilities, PageInTheRealWindowGetsTheTable) {
  // Nothing but the notification service runs on the test's bus: no settings
  // or file-system daemons for the file chooser.
  ::setenv("GIO_USE_VFS", "local", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  test_support::NotificationServer notifications;
  ASSERT_TRUE(notifications.ready());
  auto context = kelnir::config::create_app_context(kelnir::config::embedded_assets());
  ASSERT_TRUE(context.has_value()) << context.error();
  context->main_window.devtools = false;
  // With an empty endpoint list the updater has nowhere to fetch from.
  context->plugin_settings["updater"]["endpoints"] = nlohmann::ordered_json::array();  // no network
  const auto cases = facility_cases::plugin_cases();

  namespace fa = shell::acl::vocab::facility;
  const std::set<std::string_view> plugin_facilities{fa::autostart, fa::deep_link,    fa::dialog,
                                                     fa::fs,        fa::notification, fa::process,
                                                     fa::shell,     fa::updater,      fa::window_state};
  std::set<std::string> granted, called;
  // Gathers the granted keys of the nine plugin facilities, leaving out any key the permission
  // table also denies.
  for (const auto& [key, grants] : context->permissions.grants) {
    const auto parts = shell::acl::vocab::split_dispatch_name(key);
    if (parts && plugin_facilities.contains(parts->facility) && !context->permissions.denied_commands.contains(key))
      granted.insert(key);
  }
  // Every command not expected to be refused by the ACL counts as called.
  for (const auto& c : cases)
    if (!c.error.ends_with("not allowed by ACL")) called.insert(c.command);
  // A change in the program's permission table shows here, with the full key list printed.
  EXPECT_EQ(granted.size(), 43u) << nlohmann::json(granted).dump();
  for (const auto& key : granted) EXPECT_TRUE(called.contains(key)) << key << " is granted but not in the table";

  shell::AppBuilder builder;
  builder.backend(shell::gtk::make_gtk_backend());
  builder.plugin(std::make_shared<shell::gtk::ShellPlugin>())
      .plugin(std::make_shared<shell::FsFacility>())
      .plugin(std::make_shared<shell::gtk::DialogPlugin>())
      .plugin(std::make_shared<shell::gtk::AutostartPlugin>(std::vector<std::string>{"--minimized"}))
      .plugin(std::make_shared<shell::gtk::ProcessPlugin>())
      .plugin(std::make_shared<kelnir::updater::UpdaterPlugin>())
      .plugin(std::make_shared<shell::gtk::NotificationPlugin>())
      .plugin(std::make_shared<shell::gtk::WindowStatePlugin>())
      .plugin(std::make_shared<shell::gtk::DeepLinkPlugin>());
  auto launcher = std::make_shared<RecordingLauncher>();
  builder.process_launcher(launcher);
  // Lives across builder.run, so dialogs opened by the table get answered while the loop runs.
  DialogAnswerer dialogs;
  TableRun run;
  run_table(builder, cases, run);
  auto code = builder.run(std::move(*context));
  ASSERT_TRUE(code.has_value()) << code.error();
  expect_table(cases, run);
  EXPECT_EQ(dialogs.message_boxes, 1);
  EXPECT_EQ(dialogs.choosers, 2);
  // Exactly one launch is expected.
  ASSERT_EQ(launcher->launched.size(), 1u) << "process:restart starts the program again";
  const auto received = notifications.notifications();
  // Four notifications must reach the test's service; the second carries a "retry" action and
  // urgency 2.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].title, "Backup done");
  EXPECT_EQ(received[1].actions, (std::vector<std::string>{"retry", "Retry"}));
  EXPECT_EQ(received[1].urgency, 2);
}
#endif

}  // namespace
#endif
