// The base folders under Wine, compared with what Wine itself reports: the
// profile's "User Shell Folders" in the registry (expanded as Windows does)
// and the variables every Windows process gets.
#include "shell/base_directories.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <optional>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// Key under HKEY_CURRENT_USER whose values may be REG_EXPAND_SZ text with variables.
constexpr const wchar_t* kShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// Value name read for $DOWNLOAD.
constexpr const wchar_t* kDownloadsValue = L"{374DE290-123F-4565-9164-39C4925E467B}";

// One value of the user's shell folders; `expand` as a reader of the folder sees it.
std::optional<std::wstring> shell_folder_value(const wchar_t* name, bool expand) {
  // With RRF_RT_REG_SZ alone, RegGetValueW expands REG_EXPAND_SZ values. Otherwise both types are
  // returned raw, as needed for restoring them.
  const DWORD flags = expand ? RRF_RT_REG_SZ : (RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND);
  // The first call, with a null buffer, only reports the size in bytes. One extra wchar_t leaves
  // room for a terminator, and wcslen trims the terminator and any trailing nulls.
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, kShellFolders, name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, kShellFolders, name, flags, nullptr, text.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  text.resize(std::wcslen(text.c_str()));
  return text;
}

// Written as REG_EXPAND_SZ. The byte count includes the terminating null.
void set_shell_folder_value(const wchar_t* name, const std::wstring& value) {
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kShellFolders, name, REG_EXPAND_SZ, value.c_str(), bytes),
            ERROR_SUCCESS);
}

// An unset variable gives an empty path, which the caller asserts against.
fs::path environment_folder(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value == nullptr ? fs::path() : fs::path(value);
}

// An environment that would move every XDG folder: Windows must not listen to it.
shell::PathResolver resolver() {
  // The lookup returns C:\xdg for any variable, so a result under it would show that the
  // environment was followed.
  return shell::PathResolver(
      "example.kelnir.ostrel", [](std::string_view) -> std::optional<std::string> { return "C:\\xdg"; },
      shell::current_executable);
}

// Each variable is compared with the expanded registry value or the named environment variable.
// $CONFIG and $DATA both map to AppData, and $CACHE and $LOCALDATA both map to Local AppData.
TEST(BaseDirectoryWindows, UserFoldersAreTheOnesWineReports) {
  struct Case {
    const char* variable;
    const wchar_t* shell_folder;  // else the environment variable below
    const wchar_t* environment = nullptr;
  };
  const Case cases[] = {
      {"$DESKTOP", L"Desktop"},        {"$DOCUMENT", L"Personal"},       {"$DOWNLOAD", kDownloadsValue},
      {"$AUDIO", L"My Music"},         {"$PICTURE", L"My Pictures"},     {"$VIDEO", L"My Videos"},
      {"$TEMPLATE", L"Templates"},     {"$CONFIG", L"AppData"},          {"$DATA", L"AppData"},
      {"$CACHE", L"Local AppData"},    {"$LOCALDATA", L"Local AppData"}, {"$HOME", nullptr, L"USERPROFILE"},
      {"$PUBLIC", nullptr, L"PUBLIC"}, {"$TEMP", nullptr, L"TEMP"},
  };
  const auto paths = resolver();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    fs::path expected;
    if (c.shell_folder != nullptr) {
      auto value = shell_folder_value(c.shell_folder, true);
      ASSERT_TRUE(value);
      expected = *value;
    } else {
      expected = environment_folder(c.environment);
    }
    ASSERT_FALSE(expected.empty());
    auto resolved = shell::base_directory(paths, c.variable);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->wstring(), expected.wstring());
  }
}

TEST(BaseDirectoryWindows, ApplicationFoldersAreTheResolversAndTheRestHaveNoMeaning) {
  const auto paths = resolver();
  const auto local = paths.app_local_data_dir();
  ASSERT_TRUE(local) << local.error();
  // The app folders equal the resolver's own. $APPCONFIG shares the data folder, and $APPCACHE
  // shares the local data folder.
  const std::pair<const char*, shell::Result<fs::path>> same[] = {
      {"$APPCONFIG", paths.app_data_dir()},
      {"$APPDATA", paths.app_data_dir()},
      {"$APPLOCALDATA", local},
      {"$APPCACHE", local},
      {"$APPLOG", paths.app_log_dir()},
      {"$RESOURCE", paths.resource_dir()},
  };
  for (const auto& [variable, expected] : same) {
    auto resolved = shell::base_directory(paths, variable);
    ASSERT_TRUE(resolved && expected) << variable;
    EXPECT_EQ(*resolved, *expected) << variable;
  }
  // These variables, and any unknown name, give errors with exactly these texts.
  for (const auto* variable : {"$EXE", "$FONT", "$LOG", "$RUNTIME"}) {
    auto resolved = shell::base_directory(paths, variable);
    ASSERT_FALSE(resolved) << variable;
    EXPECT_EQ(resolved.error(), std::string("The folder ") + variable + " has no meaning on this platform");
  }
  auto unknown = shell::base_directory(paths, "$ELSEWHERE");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown base folder $ELSEWHERE");
}

// A user whose documents and downloads live elsewhere (moved in the folder's
// properties, or by a policy) gets them there, not under the profile.
TEST(BaseDirectoryWindows, MovedFoldersAreFollowed) {
  const wchar_t* names[] = {L"Personal", kDownloadsValue};
  std::optional<std::wstring> saved[2];
  for (int i = 0; i < 2; ++i) {
    // The raw, unexpanded text is saved so the restore writes variables back as they were.
    saved[i] = shell_folder_value(names[i], false);
    ASSERT_TRUE(saved[i]) << "no shell folder value to move";
  }
  // The destructor restores both values even when an ASSERT returns early from the test body.
  struct Restore {
    const wchar_t* const* names;
    std::optional<std::wstring>* saved;
    ~Restore() {
      for (int i = 0; i < 2; ++i) set_shell_folder_value(names[i], *saved[i]);
    }
  } restore{names, saved};

  // The random suffix keeps separate runs from sharing a folder.
  const fs::path root = fs::temp_directory_path() / (L"kelnir-moved-" + std::to_wstring(std::random_device()()));
  // The non-ASCII name checks that wide paths survive the round trip.
  const fs::path documents = root / L"Dokumente \u00e4";
  const fs::path downloads = root / L"Downloads";
  fs::create_directories(documents);
  fs::create_directories(downloads);
  set_shell_folder_value(L"Personal", documents.wstring());
  // Windows writes such values with variables; they are expanded on reading.
  const auto temp = environment_folder(L"TEMP");
  // root must lie under TEMP, so that downloads can be written relative to %TEMP%.
  ASSERT_TRUE(root.wstring().starts_with(temp.wstring()));
  // For example, with TEMP C:\t and downloads C:\t\kelnir-moved-5\Downloads, this writes
  // %TEMP%\kelnir-moved-5\Downloads.
  set_shell_folder_value(kDownloadsValue, L"%TEMP%" + downloads.wstring().substr(temp.wstring().size()));

  const auto paths = resolver();
  auto moved_documents = shell::base_directory(paths, "$DOCUMENT");
  auto moved_downloads = shell::base_directory(paths, "$DOWNLOAD");
  ASSERT_TRUE(moved_documents) << moved_documents.error();
  ASSERT_TRUE(moved_downloads) << moved_downloads.error();
  EXPECT_EQ(moved_documents->wstring(), documents.wstring());
  EXPECT_EQ(moved_downloads->wstring(), downloads.wstring());
  // The error_code overload reports a failed removal instead of throwing.
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
