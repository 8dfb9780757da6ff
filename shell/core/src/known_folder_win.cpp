/*
 * Asks the Windows shell for a known folder's current location and returns it as a path, or an
 * error text built from the HRESULT.
 */
#include "known_folder_win.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <system_error>

namespace shell::detail {
namespace {

struct CoTaskMemFree_ {
  void operator()(wchar_t* p) const { CoTaskMemFree(p); }
};

}  // namespace

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // Ownership is taken before the result is checked, so the buffer is released with CoTaskMemFree
  // on failure too.
  std::unique_ptr<wchar_t, CoTaskMemFree_> owned(raw);
  if (FAILED(hr)) {
    return fail(
        fmt::format("Could not determine the user folder: {}", std::system_category().message(static_cast<int>(hr))));
  }
  return std::filesystem::path(std::wstring(owned.get()));
}

}  // namespace shell::detail
