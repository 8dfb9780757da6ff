// The open and save dialogs asked for by a page, answered in GTK's own file
// chooser (no portal runs under the test's X server), driven in-process the
// way a user would: pick files or a name, then accept or cancel.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

GtkFileChooserDialog* open_chooser() {
  GtkFileChooserDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_FILE_CHOOSER_DIALOG(l->data);
  g_list_free(all);
  return found;
}

std::vector<std::string> filter_names(GtkFileChooser* chooser) {
  std::vector<std::string> names;
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = filters; f; f = f->next) names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
  g_slist_free(filters);
  return names;
}

struct Case {
  const char* name;
  std::string call;  // invoke(...) arguments
  std::function<void(GtkFileChooser*)> user;
  int response;
  std::string expected;  // JSON of the answer, or "err:<text>"
  std::vector<std::string> filters = {};
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
};

TEST(FileDialog, PageAsksAndGetsTheUsersChoice) {
  // No session bus: GTK's own chooser, and nothing the chooser starts through
  // an autolaunched bus outlives the test's X server.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  const fs::path folder = test_support::temp_folder("chooser");
  for (const auto* name : {"a.csv", "b.csv", "c.txt"}) std::ofstream(folder / name) << name;
  fs::create_directories(folder / "exports");
  fs::create_directories(folder / "pair");
  for (const auto* name : {"one.csv", "two.csv"}) std::ofstream(folder / "pair" / name) << name;
  // One entry after the other, each once the chooser shows it selected.
  auto select = [&](std::vector<std::string> names) {
    return [&folder, names](GtkFileChooser* chooser) {
      // The chosen paths; a folder chooser counts its current folder as
      // chosen until the entry itself is selected, so wait for the entry.
      auto selected = [chooser] {
        std::vector<std::string> paths;
        GSList* chosen = gtk_file_chooser_get_filenames(chooser);
        for (GSList* c = chosen; c; c = c->next) paths.emplace_back(static_cast<const char*>(c->data));
        g_slist_free_full(chosen, g_free);
        return paths;
      };
      for (std::size_t i = 0; i < names.size(); ++i) {
        const auto wanted = (folder / names[i]).string();
        EXPECT_TRUE(test_support::wait_until(
            [&] {
              gtk_file_chooser_select_filename(chooser, wanted.c_str());
              const auto paths = selected();
              return paths.size() == i + 1 && std::ranges::find(paths, wanted) != paths.end();
            },
            10s))
            << names[i] << " " << selected().size();
      }
    };
  };
  const std::string f = folder.string();
  const std::vector<Case> cases = {
      {"open one file",
       "'dialog:open', {title: 'Import', defaultPath: '" + f + "', filters: [{name: 'Tables', extensions: ['csv']}]}",
       select({"a.csv"}),
       GTK_RESPONSE_ACCEPT,
       "\"" + f + "/a.csv\"",
       {"Tables"}},
      {"open several (select all)", "'dialog:open', {multiple: true, defaultPath: '" + f + "/pair'}",
       [](GtkFileChooser* chooser) {
         EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
         test_support::wait_until(
             [&] {
               gtk_file_chooser_select_all(chooser);
               GSList* chosen = gtk_file_chooser_get_filenames(chooser);
               const auto count = g_slist_length(chosen);
               g_slist_free_full(chosen, g_free);
               return count == 2;
             },
             10s);
       },
       GTK_RESPONSE_ACCEPT, "[\"" + f + "/pair/one.csv\",\"" + f + "/pair/two.csv\"]"},
      {"open a folder",
       "'dialog:open', {directory: true, defaultPath: '" + f + "'}",
       select({"exports"}),
       GTK_RESPONSE_ACCEPT,
       "\"" + f + "/exports\"",
       {},
       GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER},
      {"cancel answers null", "'dialog:open', {}", [](GtkFileChooser*) {}, GTK_RESPONSE_CANCEL, "null"},
      // Accepting GTK's own save dialog waits for its asynchronous check of the
      // typed name, which does not finish when driven in-process under Xvfb;
      // the answer path is the one the open cases take.
      {"save suggests the name",
       "'dialog:save', {defaultPath: '" + f + "/backup.json'}",
       [](GtkFileChooser* chooser) {
         shell::gtk::GCharPtr name(gtk_file_chooser_get_current_name(chooser));
         EXPECT_STREQ(name.get(), "backup.json");
       },
       GTK_RESPONSE_CANCEL,
       "null",
       {},
       GTK_FILE_CHOOSER_ACTION_SAVE},
      {"save cancelled",
       "'dialog:save', {}",
       [](GtkFileChooser*) {},
       GTK_RESPONSE_CANCEL,
       "null",
       {},
       GTK_FILE_CHOOSER_ACTION_SAVE},
  };
  shell::AppBuilder builder;
  builder.plugin(std::make_shared<shell::gtk::DialogPlugin>());
  auto code =
      test_support::run_app(builder, test_support::make_context("test.chooser", {}, ""), [&](shell::AppHandle&) {
        WebKitWebView* view = shell::gtk::native_web_view("main");
        ASSERT_TRUE(test_support::wait_for_js(view, "return typeof window.__KELNIR__;", "\"object\""));
        for (const auto& c : cases) {
          SCOPED_TRACE(c.name);
          test_support::eval_js(
              view,
              "window.__answer = null; window.__KELNIR__.invoke(" + c.call +
                  ").then(v => window.__answer = JSON.stringify(v), e => window.__answer = 'err:' + e); return 0;");
          ASSERT_TRUE(test_support::wait_until([] { return open_chooser() != nullptr; }, 20s));
          auto* chooser = GTK_FILE_CHOOSER(open_chooser());
          EXPECT_EQ(gtk_file_chooser_get_action(chooser), c.action);
          EXPECT_EQ(filter_names(chooser), c.filters);
          c.user(chooser);
          // The user presses the dialog's button for the response.
          GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), c.response);
          ASSERT_NE(button, nullptr);
          gtk_button_clicked(GTK_BUTTON(button));
          ASSERT_TRUE(test_support::wait_until(
              [&] { return test_support::eval_js(view, "return window.__answer;") != "null"; }, 20s));
          EXPECT_EQ(test_support::eval_js(view, "return window.__answer;"), nlohmann::json(c.expected).dump());
          test_support::wait_until([] { return open_chooser() == nullptr; }, 5s);
        }
        // Bad arguments are refused before any dialog shows.
        EXPECT_EQ(test_support::eval_js(view,
                                        "try { await window.__KELNIR__.invoke('dialog:open', {filters: [{name: "
                                        "'x'}]}); return 'ok'; } catch (e) { return String(e); }"),
                  "\"invalid args `filters` for command `open`: expected an array of {name, extensions: [\\\"png\\\", "
                  "...]}\"");
        EXPECT_EQ(test_support::eval_js(view,
                                        "try { await window.__KELNIR__.invoke('dialog:save', {title: 3}); return 'ok'; "
                                        "} catch (e) { return String(e); }"),
                  "\"invalid args `title` for command `save`: expected a string\"");
        EXPECT_EQ(open_chooser(), nullptr);
      });
  ASSERT_TRUE(code.has_value()) << code.error();
}

}  // namespace
