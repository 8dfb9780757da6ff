// The program module as shipped, built for the self-update test with these
// test-only changes: the version it reports is KELNIR_TEST_PROGRAM_VERSION
// (every version is this one source with another define); the update
// endpoint and public key come from KELNIR_TEST_UPDATE_ENDPOINT and
// KELNIR_TEST_UPDATE_PUBKEY; the update server's certificate is checked
// against the CA file KELNIR_TEST_UPDATE_CA instead of the system's store;
// and a driver on the main loop reads the page and the tray the way a person
// would, presses the page's "Check for updates" and answers the message
// boxes that follow ("Install now" on the update prompt):
//
//   KELNIR_TEST_REPORT        file that gets one JSON line per observation
//   KELNIR_TEST_INSTALL_FROM  the version that checks for updates
#include <glib.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "gtk_window/window_program.hpp"
#include "release/versioned_test_context.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support/message_box_text.hpp"

#ifndef KELNIR_TEST_PROGRAM_VERSION
#error "KELNIR_TEST_PROGRAM_VERSION must name the version this build reports"
#endif

namespace kelnir {
namespace {

using nlohmann::json;

using release_test::env;

void report(json line) {
  const auto path = env("KELNIR_TEST_REPORT");
  if (!path) return;
  line["pid"] = ::getpid();
  std::ofstream out(*path, std::ios::app);
  out << line.dump() << '\n';
}

// The text of the tray's version entry, as the tray shows it.
std::string tray_version_text() {
  for (const auto& menu : shell::gtk::native_tray_menus())
    for (const auto& item : menu)
      if (item.id == "version") return item.text;
  return "";
}

// The message boxes on screen: each is reported once with its title and
// text, then answered as a person would: "Install now" on the update prompt,
// the default button on any other box.
class DialogAnswerer {
 public:
  void step(const std::string& version) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* node = toplevels; node != nullptr; node = node->next) {
      if (!GTK_IS_MESSAGE_DIALOG(node->data) || !gtk_widget_get_visible(GTK_WIDGET(node->data))) continue;
      answer(GTK_DIALOG(node->data), version);
    }
    g_list_free(toplevels);
  }

 private:
  void answer(GtkDialog* dialog, const std::string& version) {
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    const std::string text = test_support::message_box_text(dialog);
    report({{"event", "dialog"}, {"title", title ? title : ""}, {"text", text}, {"version", version}});
    const bool prompt = title != nullptr && std::string(title) == "Update available";
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK);
    if (button == nullptr || !GTK_IS_BUTTON(button)) return;
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    if (prompt && (label == nullptr || std::string(label) != "Install now")) return;
    gtk_button_clicked(GTK_BUTTON(button));
  }
};

// One step per tick, each an async function in the page that answers null
// while the page is not there yet.
class PageDriver {
 public:
  static gboolean tick(gpointer self) {
    static_cast<PageDriver*>(self)->step();
    return G_SOURCE_CONTINUE;
  }

 private:
  enum class Stage { login, open_updates, press_check, done };

  static constexpr const char* kText =
      "const text = (id) => { const e = document.getElementById(id); return e ? e.textContent : null; };"
      "const shown = (v) => v !== null && v !== '' && v !== '?' && v !== '...';";

  std::string script() const {
    switch (stage_) {
      case Stage::login:
        // The version shows once the page is hydrated and talks to the program.
        return std::string(kText) +
               "if (location.pathname !== '/login' || !shown(text('version'))) return null;"
               "const api = window.__KELNIR__;"
               "return JSON.stringify({version: text('version'), api_url: await api.invoke('get_api_url'),"
               " fernet_key: await api.invoke('get_fernet_key')});";
      case Stage::open_updates:
        return "document.querySelector('nav a[href=\"/updates\"]').click(); return '{}';";
      case Stage::press_check:
        return std::string(kText) +
               "if (location.pathname !== '/updates' || !shown(text('version'))) return null;"
               "document.getElementById('check-updates').click(); return '{}';";
      case Stage::done:
        break;
    }
    return "";
  }

  void step() {
    dialogs_.step(version_);
    if (busy_ || stage_ == Stage::done) return;
    WebKitWebView* view = shell::gtk::native_web_view("main");
    if (view == nullptr) return;
    busy_ = true;
    const std::string body = script();
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   &PageDriver::step_done, this);
  }

  static void step_done(GObject* source, GAsyncResult* result, gpointer self) {
    auto* driver = static_cast<PageDriver*>(self);
    driver->busy_ = false;
    // An error: the page was between loads, or the script ran too early.
    auto value = shell::gtk::GObjectPtr<JSCValue>::adopt(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
    if (!value || !jsc_value_is_string(value.get())) return;
    shell::gtk::GCharPtr text(jsc_value_to_string(value.get()));
    auto answer = json::parse(text ? text.get() : "", nullptr, false);
    if (answer.is_object()) driver->advance(answer);
  }

  void advance(json answer) {
    switch (stage_) {
      case Stage::login: {
        version_ = answer["version"].get<std::string>();
        answer["event"] = "page";
        answer["tray"] = tray_version_text();
        report(std::move(answer));
        stage_ = env("KELNIR_TEST_INSTALL_FROM") == version_ ? Stage::open_updates : Stage::done;
        return;
      }
      case Stage::open_updates:
        stage_ = Stage::press_check;
        return;
      case Stage::press_check:
      case Stage::done:
        stage_ = Stage::done;
        return;
    }
  }

  Stage stage_ = Stage::login;
  bool busy_ = false;
  std::string version_;
  DialogAnswerer dialogs_;
};

shell::Result<shell::AppContext> versioned_context(shell::EmbeddedAssets assets) {
  return release_test::versioned_context(std::move(assets), KELNIR_TEST_PROGRAM_VERSION);
}

}  // namespace
}  // namespace kelnir

extern "C" __attribute__((visibility("default"))) int kelnir_program_main(const kelnir_held_instance* held) {
  using namespace kelnir;
  updater::UpdaterOptions updater_options;
  if (auto ca = env("KELNIR_TEST_UPDATE_CA")) updater_options.ca_file = *ca;
  static PageDriver driver;
  g_timeout_add(250, &PageDriver::tick, &driver);
  return run_window_program(*held, versioned_context, std::move(updater_options));
}
