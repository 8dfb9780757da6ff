#pragma once
// What the store's tests share on every platform: a fresh app folder per
// test, and the few platform calls the shared cases need.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "shell/wide_text.hpp"
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/store.hpp"
#include "temp_folder.hpp"

namespace kelnir::settings::testing {

class Store : public ::testing::Test {
 protected:
  std::filesystem::path app_dir() const { return temp_.path() / "roaming" / "org.kelnir.ostrel"; }
  DataFolder folder() const { return DataFolder::at(app_dir()); }
  std::filesystem::path config_file() const { return app_dir() / "config.json"; }
  std::filesystem::path keystore_file() const { return app_dir() / "keystore.json"; }
  void write_config(const std::string& text) const {
    std::filesystem::create_directories(app_dir());
    write_file(config_file(), text);
  }
  std::vector<std::string> names_in_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app_dir()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder temp_;
};

inline unsigned long this_process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

// Makes `path` read-only the platform's way; answers the error text a write
// to it then gives.
inline std::string make_read_only(const std::filesystem::path& path) {
#ifdef _WIN32
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  return shell::windows_error_text(ERROR_ACCESS_DENIED);
#else
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  return "Permission denied";
#endif
}

inline void make_writable(const std::filesystem::path& path) {
#ifdef _WIN32
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

}  // namespace kelnir::settings::testing
