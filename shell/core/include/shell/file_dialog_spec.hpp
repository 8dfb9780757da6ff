#pragma once
// What a page asks of the open and save dialogs ("dialog:open",
// "dialog:save"), read and bounded once for every back end; each back end
// only shows its own dialog for it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/facility.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"

namespace shell {

// Bounds of the message box's texts ("dialog:message"): laying them out
// takes the main thread, so a bounded text keeps that short.
inline constexpr std::size_t kMaxMessageTitleBytes = 1024;
inline constexpr std::size_t kMaxMessageTextBytes = 16 * 1024;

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

// {title?, defaultPath?, filters?: [{name, extensions: [...]}]} plus, for
// open, {multiple?, directory?}; the error names the argument at fault.
Result<FileDialogSpec> read_file_dialog(const OperationArgs& args, FileDialogSpec::Mode mode);

// The chosen paths, empty when the user cancelled; given once, when the
// dialog ends.
using FileDialogAnswer = std::function<void(Result<std::vector<std::string>>)>;

// How a back end shows its open or save dialog for a page's call.
using ShowFileDialog = std::function<void(CommandRequest& request, FileDialogSpec spec, FileDialogAnswer answer)>;

// The page's dialog:open or dialog:save: reads its arguments (the dialog
// belongs to the calling window), has `show` show the dialog and answers
// the page null when cancelled, else the path, or the paths for multiple.
void file_dialog_operation(CommandRequest& request, FileDialogSpec::Mode mode, const ShowFileDialog& show);

}  // namespace shell
