#include "file_dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/x_error_trap.hpp"
#include "shell/boundary_guard.hpp"
#include "user_data.hpp"

namespace shell::gtk {
namespace {

GtkWindow* parent_window(const std::string& label) {
  WebKitWebView* view = native_web_view(label);
  if (view == nullptr) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void apply_default_path(GtkFileChooser* chooser, const FileDialogSpec& spec) {
  if (!spec.default_path || spec.default_path->empty()) return;
  const std::filesystem::path path(*spec.default_path);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  if (spec.mode == FileDialogSpec::Mode::save) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (std::filesystem::exists(path, ec)) {
    gtk_file_chooser_select_filename(chooser, path.c_str());
  }
}

void apply_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* f = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(f, extension == "*" ? "*" : ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, f);
  }
}

// The page's answer while the dialog is open. The chooser owns it (freed with
// the chooser's signal handler), and a dialog that goes without a response
// still answers, with nothing chosen, so the page never waits forever.
class Pending {
 public:
  explicit Pending(FileDialogAnswer answer) : answer_(std::move(answer)) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    shell::guard_boundary("file dialog without a response", [this] { give({}); });
  }

  void give(std::vector<std::string> chosen) {
    if (auto answer = std::exchange(answer_, nullptr)) answer(std::move(chosen));
  }

 private:
  FileDialogAnswer answer_;
};

std::vector<std::string> chosen_files(GtkNativeDialog* dialog, int response) {
  std::vector<std::string> chosen;
  if (response != GTK_RESPONSE_ACCEPT) return chosen;
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  for (GSList* n = names; n; n = n->next) {
    chosen.emplace_back(static_cast<char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  return chosen;
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  static_cast<Pending*>(data)->give(chosen_files(dialog, response));
}

gboolean nothing_to_do(gpointer) { return G_SOURCE_REMOVE; }

// The chooser keeps itself while it is shown. Once hidden (answered or not),
// its reference goes on the next turn of the loop: the hide is announced
// before the response, which must still find the chooser.
void on_visible_changed(GObject* dialog, GParamSpec*, gpointer) {
  if (gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(dialog))) return;
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(shell::guarded<on_visible_changed>), nullptr);
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, nothing_to_do, dialog, g_object_unref);
}

}  // namespace

void show_file_dialog(const FileDialogSpec& spec, FileDialogAnswer answer) {
  const bool save = spec.mode == FileDialogSpec::Mode::save;
  GtkFileChooserAction action = save             ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = !spec.title.empty() ? spec.title
                            : save              ? "Save File"
                            : spec.directory    ? "Open Folder"
                                                : "Open File";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent_window(spec.parent_label), action,
                                                              save ? "_Save" : "_Open", "_Cancel");
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(file_chooser, !save && spec.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  gtk_file_chooser_set_local_only(file_chooser, TRUE);
  apply_filters(file_chooser, spec.filters);
  apply_default_path(file_chooser, spec);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  // The reference from gtk_file_chooser_native_new is the one the shown
  // dialog keeps on itself, dropped once it hides.
  g_signal_connect_data(chooser, "response", G_CALLBACK(shell::guarded<on_response>),
                        detail::hand_to_glib(std::make_unique<Pending>(std::move(answer))),
                        detail::destroy_closure_data<Pending>, GConnectFlags{});
  g_signal_connect(chooser, "notify::visible", G_CALLBACK(shell::guarded<on_visible_changed>), nullptr);
  XErrorTrap trap;  // the chooser's requests are the program's: an X error fails them, never the program
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace shell::gtk
