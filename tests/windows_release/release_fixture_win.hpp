#pragma once
// What the Windows release tests share: where the fixture put the releases,
// the user's folders, files and registry values as the tests read them, and
// waiting for what an installer or program does in its own time.
#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "shell/wide_text.hpp"
#include "support/poll_until.hpp"

namespace release_test {

namespace fs = std::filesystem;

// The folder the fixture script cut the releases into.
inline fs::path releases() {
  const char* dir = std::getenv("KELNIR_TEST_RELEASES");
  return dir != nullptr ? fs::path(shell::to_wide(dir)) : fs::path();
}

inline fs::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, &raw))) return {};
  fs::path path(raw);
  ::CoTaskMemFree(raw);
  return path;
}

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A text value under HKCU, or "<none>".
inline std::wstring registry_text(const std::wstring& path, const wchar_t* name) {
  wchar_t data[2048];
  DWORD size = sizeof data;
  if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return L"<none>";
  return data;
}

inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return test_support::poll_until(done, limit, std::chrono::milliseconds(100));
}

}  // namespace release_test
