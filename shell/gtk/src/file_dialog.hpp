#pragma once
// The open and save dialogs through GTK's native file chooser (the desktop
// portal's dialog where a portal runs, GTK's own otherwise).
#include "shell/file_dialog_spec.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

using shell::FileDialogAnswer;
using shell::FileDialogSpec;
using shell::FileFilter;

// Main thread: shows the dialog and returns at once; `answer` runs on the
// main thread once, when the dialog ends.
void show_file_dialog(const FileDialogSpec& spec, FileDialogAnswer answer);

}  // namespace shell::gtk
