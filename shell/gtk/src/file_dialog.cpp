#include "file_dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/x_error_trap.hpp"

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

struct Pending {
  FileDialogAnswer answer;
  GtkFileChooserNative* chooser = nullptr;  // owned: released when the dialog ends
};

}  // namespace

void show_file_dialog(const FileDialogSpec& spec, FileDialogAnswer answer) {
  const bool save = spec.mode == FileDialogSpec::Mode::save;
  GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = !spec.title.empty() ? spec.title : save ? "Save File" : spec.directory ? "Open Folder" : "Open File";
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent_window(spec.parent_label), action,
                                                              save ? "_Save" : "_Open", "_Cancel");
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(file_chooser, !save && spec.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  gtk_file_chooser_set_local_only(file_chooser, TRUE);
  apply_filters(file_chooser, spec.filters);
  apply_default_path(file_chooser, spec);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  auto* pending = new Pending{std::move(answer), chooser};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
                     std::vector<std::string> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* n = names; n; n = n->next) {
                         chosen.emplace_back(static_cast<char*>(n->data));
                         g_free(n->data);
                       }
                       g_slist_free(names);
                     }
                     auto done = std::move(owned->answer);
                     g_object_unref(owned->chooser);
                     done(std::move(chosen));
                   }),
                   pending);
  XErrorTrap trap;  // the chooser's requests are the program's: an X error fails them, never the program
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace shell::gtk
