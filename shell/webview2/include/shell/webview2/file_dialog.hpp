#pragma once
// The open and save dialogs: the system's Common Item Dialog.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace shell::webview2 {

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
};

// Main thread, with COM started: shows the dialog over `owner` (may be
// null) and returns once the user has answered. The dialog runs its own
// message loop, so the windows and posted tasks stay live meanwhile. The
// chosen paths; empty when the user cancelled.
Result<std::vector<std::string>> run_file_dialog(HWND owner, const FileDialogSpec& spec);

}  // namespace shell::webview2
