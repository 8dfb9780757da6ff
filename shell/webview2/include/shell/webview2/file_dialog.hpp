#pragma once
// The open and save dialogs: the system's Common Item Dialog.
#include <windows.h>

#include <string>
#include <vector>

#include "shell/file_dialog_spec.hpp"
#include "shell/result.hpp"

namespace shell::webview2 {

using shell::FileDialogSpec;
using shell::FileFilter;

// Main thread, with COM started: shows the dialog over `owner` (may be
// null) and returns once the user has answered. The dialog runs its own
// message loop, so the windows and posted tasks stay live meanwhile. The
// chosen paths; empty when the user cancelled.
Result<std::vector<std::string>> run_file_dialog(HWND owner, const FileDialogSpec& spec);

}  // namespace shell::webview2
