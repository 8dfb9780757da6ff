/*
 * Shows the system open or save dialog, modal to `owner`, and returns the chosen file system paths
 * as UTF-8. run_file_dialog creates the dialog and sets its options, title, file type filters and
 * starting folder or file name, then shows it and reads one or several results. Cancelling gives
 * an empty list, not a failure. Every failed COM call becomes a failure whose message checked()
 * builds from a verb and hresult_text.
 */
#include "shell/webview2/file_dialog.hpp"

#include <shobjidl.h>
#include <wrl/client.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "engine.hpp"
#include "shell/wide_text.hpp"

namespace shell::webview2 {
namespace {

using Microsoft::WRL::ComPtr;

// This lets a unique_ptr free the text the shell allocates.
struct TaskMemFree {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

Status checked(HRESULT result, const char* what) {
  if (FAILED(result)) return fail(std::string("Failed to ") + what + ": " + hresult_text(result));
  return {};
}

// SIGDN_FILESYSPATH fails for an item that has no file system path, and that failure is passed on.
Result<std::string> file_system_path(IShellItem* item) {
  wchar_t* raw = nullptr;
  if (auto s = checked(item->GetDisplayName(SIGDN_FILESYSPATH, &raw), "read the chosen path"); !s)
    return fail(s.error());
  std::unique_ptr<wchar_t, TaskMemFree> path(raw);
  return to_utf8(path.get());
}

Result<ComPtr<IShellItem>> folder_item(const std::filesystem::path& folder) {
  ComPtr<IShellItem> item;
  if (auto s = checked(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(&item)),
                       "open the dialog's folder");
      !s)
    return fail(s.error());
  return item;
}

// A folder opens the dialog there; a file opens its folder with its name
// filled in. A path that names nothing that exists is left to the dialog.
Status apply_default_path(IFileDialog& dialog, const std::string& given) {
  const std::filesystem::path path(to_wide(given));
  // The error_code overloads make a missing or unreadable path answer false instead of throwing.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    auto folder = folder_item(path);
    if (!folder) return fail(folder.error());
    return checked(dialog.SetFolder(folder->Get()), "open the dialog's folder");
  }
  const auto parent = path.parent_path();
  // For "C:\Docs\report.txt" with C:\Docs present, the dialog opens in C:\Docs with "report.txt"
  // filled in; if the parent is missing, only the name is suggested.
  if (!parent.empty() && std::filesystem::is_directory(parent, error)) {
    auto folder = folder_item(parent);
    if (!folder) return fail(folder.error());
    if (auto s = checked(dialog.SetFolder(folder->Get()), "open the dialog's folder"); !s) return s;
  }
  // A path ending in a separator has no filename, so nothing is suggested.
  if (path.has_filename()) return checked(dialog.SetFileName(path.filename().c_str()), "suggest a file name");
  return {};
}

Status apply_filters(IFileDialog& dialog, const std::vector<FileFilter>& filters) {
  if (filters.empty()) return {};
  std::vector<std::wstring> names, patterns;
  for (const auto& filter : filters) {
    std::wstring pattern;
    // For the extensions {"png", "jpg"} the pattern becomes "*.png;*.jpg"; the extension "*"
    // becomes "*.*".
    for (const auto& extension : filter.extensions) {
      if (!pattern.empty()) pattern += L';';
      pattern += extension == "*" ? std::wstring(L"*.*") : L"*." + to_wide(extension);
    }
    names.push_back(to_wide(filter.name));
    patterns.push_back(std::move(pattern));
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  // The specs point into `names` and `patterns`, which must stay alive until SetFileTypes has
  // copied them.
  for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  if (auto s = checked(dialog.SetFileTypes(static_cast<UINT>(specs.size()), specs.data()), "set the file types"); !s)
    return s;
  // A name typed without an extension gets the first filter's.
  const auto& first = filters.front().extensions.front();
  // The default extension is given without a dot, e.g. "png".
  if (first != "*") return checked(dialog.SetDefaultExtension(to_wide(first).c_str()), "set the default extension");
  return {};
}

Result<std::vector<std::string>> chosen_paths(IFileDialog& dialog, bool multiple) {
  std::vector<std::string> paths;
  // Multiple results are only read through the open dialog's GetResults; a single result comes
  // from GetResult.
  if (multiple) {
    ComPtr<IFileOpenDialog> open;
    if (auto s = checked(dialog.QueryInterface(IID_PPV_ARGS(&open)), "read the chosen files"); !s)
      return fail(s.error());
    ComPtr<IShellItemArray> items;
    if (auto s = checked(open->GetResults(&items), "read the chosen files"); !s) return fail(s.error());
    DWORD count = 0;
    if (auto s = checked(items->GetCount(&count), "read the chosen files"); !s) return fail(s.error());
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IShellItem> item;
      if (auto s = checked(items->GetItemAt(i, &item), "read the chosen files"); !s) return fail(s.error());
      auto path = file_system_path(item.Get());
      if (!path) return fail(path.error());
      paths.push_back(std::move(*path));
    }
    return paths;
  }
  ComPtr<IShellItem> item;
  if (auto s = checked(dialog.GetResult(&item), "read the chosen file"); !s) return fail(s.error());
  auto path = file_system_path(item.Get());
  if (!path) return fail(path.error());
  paths.push_back(std::move(*path));
  return paths;
}

}  // namespace

Result<std::vector<std::string>> run_file_dialog(HWND owner, const FileDialogSpec& spec) {
  const bool open = spec.mode == FileDialogSpec::Mode::open;
  ComPtr<IFileDialog> dialog;
  const HRESULT made =
      open ? CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))
           : CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
  if (auto s = checked(made, "create the file dialog"); !s) return fail(s.error());
  FILEOPENDIALOGOPTIONS options = 0;
  // The dialog's current options are read first, so the flags below are added to its defaults
  // rather than replacing them.
  if (auto s = checked(dialog->GetOptions(&options), "set up the file dialog"); !s) return fail(s.error());
  // Paths only (the page gets a path, never a shell item), and the
  // program's working folder stays where it is.
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_PATHMUSTEXIST;
  if (open) {
    options |= FOS_FILEMUSTEXIST;
    if (spec.multiple) options |= FOS_ALLOWMULTISELECT;
    // Picking folders makes the results folders; filters are skipped for this case below.
    if (spec.directory) options |= FOS_PICKFOLDERS;
  } else {
    options |= FOS_OVERWRITEPROMPT;
  }
  if (auto s = checked(dialog->SetOptions(options), "set up the file dialog"); !s) return fail(s.error());
  if (!spec.title.empty())
    if (auto s = checked(dialog->SetTitle(to_wide(spec.title).c_str()), "set the dialog's title"); !s)
      return fail(s.error());
  if (!spec.directory)
    if (auto s = apply_filters(*dialog.Get(), spec.filters); !s) return fail(s.error());
  if (spec.default_path)
    if (auto s = apply_default_path(*dialog.Get(), *spec.default_path); !s) return fail(s.error());
  const HRESULT shown = dialog->Show(owner);
  // Cancelling is not an error: the page gets an empty list.
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::vector<std::string>{};
  if (auto s = checked(shown, "show the file dialog"); !s) return fail(s.error());
  // A save dialog always gives one path, even if `multiple` is set.
  return chosen_paths(*dialog.Get(), open && spec.multiple);
}

}  // namespace shell::webview2
