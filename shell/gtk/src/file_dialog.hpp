#pragma once
// The open and save dialogs through GTK's native file chooser (the desktop
// portal's dialog where a portal runs, GTK's own otherwise).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::gtk {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialogSpec {
  enum class Mode { open, save };
  Mode mode = Mode::open;
  std::string title;
  std::optional<std::string> default_path;  // a folder, or a file to preselect / suggest
  std::vector<FileFilter> filters;
  bool multiple = false;   // open only
  bool directory = false;  // open only: choose folders
  std::string parent_label = "main";
};

// The chosen paths; empty when the user cancelled.
using FileDialogAnswer = std::function<void(Result<std::vector<std::string>>)>;

// Main thread: shows the dialog and returns at once; `answer` runs on the
// main thread once, when the dialog ends.
void show_file_dialog(const FileDialogSpec& spec, FileDialogAnswer answer);

}  // namespace shell::gtk
