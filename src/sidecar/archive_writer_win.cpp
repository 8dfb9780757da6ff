// Windows form of the entry writer. Files are written here through the
// UTF-16 file API by "\\?\" paths (deep node_modules trees pass MAX_PATH).
// Symbolic links are refused: Windows lets ordinary users make them only in
// developer mode, a bundle built on Windows has none, and without them no
// link the archive lays can lead an entry elsewhere. Every folder on an
// entry's way is checked not to be a reparse point (a symbolic link or a
// junction made by something else) before anything is written below it, and
// a link standing where an entry goes is removed, never followed. Permission
// bits are not applied: a read-only file would keep the next start from
// removing a stale bundle, and Windows runs programs by their name.
#include "sidecar/archive_writer.hpp"

#include "shell/unique_handle.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cwctype>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/wide_text.hpp"
#include "sidecar/archive_util.hpp"

namespace kelnir::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::wstring_view kInvalidNameCharacters = L"<>:\"|?*";

// A name that ordinary Windows paths reach as that very file. Written
// through "\\?\" paths, a device name ("CON", "nul.txt"), a colon (a data
// stream) or a final dot or blank would make a file that the next start
// could not remove, and the bundle could never be replaced.
bool is_plain_windows_name(std::wstring_view name) {
  for (wchar_t c : name)
    if (c < 32 || kInvalidNameCharacters.find(c) != std::wstring_view::npos) return false;
  if (name.back() == L'.' || name.back() == L' ') return false;
  std::wstring stem(name.substr(0, name.find(L'.')));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (auto& c : stem) c = static_cast<wchar_t>(towupper(c));
  for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (stem == device) return false;
  const bool numbered =
      stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
      ((stem[3] >= L'0' && stem[3] <= L'9') || stem[3] == L'\u00B9' || stem[3] == L'\u00B2' || stem[3] == L'\u00B3');
  return !numbered;
}

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_folder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

std::string extract_error(std::string_view what, DWORD error) {
  return fmt::format("Failed to extract entry: {}: {}", what, shell::windows_error_text(error));
}

// Archive times (seconds and nanoseconds since 1970) as a FILETIME.
FILETIME file_time(la_int64_t seconds, long nanoseconds) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // 1601 to 1970, in seconds
  const std::int64_t since_1601 = seconds + kEpochDifference;
  const auto ticks = since_1601 < 0 ? 0 : static_cast<std::uint64_t>(since_1601 * 10000000 + nanoseconds / 100);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Removes the file, empty folder or link (never what it points to) that
// stands at `path`; nothing there counts as done.
DWORD remove_in_place(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return is_missing(GetLastError()) ? ERROR_SUCCESS : GetLastError();
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) (void)SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  const BOOL removed = is_folder(attributes) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  return removed ? ERROR_SUCCESS : GetLastError();
}

class WindowsDiskWriter final : public EntryWriter {
 public:
  explicit WindowsDiskWriter(std::wstring root) : root_(std::move(root)) {}

  shell::Status unpack(archive* reader, archive_entry* entry, const EntryPath& path,
                       const EntryPath* hardlink_target) override {
    const std::string relative = path.joined();
    auto target = full_path(path, relative);
    if (!target) return shell::fail(target.error());
    if (auto walked = walk_folders(path, path.parts.size() - 1, relative, true); !walked) return walked;

    if (hardlink_target != nullptr) return hard_link(*target, *hardlink_target, relative);
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        return make_folder(*target, entry, relative);
      case AE_IFLNK:
        return shell::fail(
            fmt::format("Failed to extract entry: symbolic link {} cannot be unpacked on Windows", relative));
      default:
        return write_file(reader, entry, *target, relative);
    }
  }

  shell::Status finish() override {
    // Last, since every entry written inside a folder changes its time.
    for (const auto& [folder, time] : folder_times_) {
      shell::UniqueHandle handle(CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (!handle || !SetFileTime(handle.get(), nullptr, nullptr, &time))
        return shell::fail(extract_error(shell::to_utf8(folder), GetLastError()));
    }
    return {};
  }

 private:
  // The entry's "\\?\" path; names Windows cannot hold are refused.
  shell::Result<std::wstring> full_path(const EntryPath& path, std::string_view shown) const {
    std::wstring full = root_;
    for (std::size_t i = 0; i < path.parts.size(); ++i) {
      const std::wstring part = shell::to_wide(path.parts[i]);
      if (!is_plain_windows_name(part))
        return shell::fail(fmt::format("Failed to extract entry: {} is not a valid Windows file name", shown));
      if (i > 0) full += L'\\';
      full += part;
    }
    return full;
  }

  // Refuses a path whose first `folders` components, as they stand on disk,
  // include a reparse point: written through it, an entry would land
  // wherever it leads. Missing folders are made (`create`) or end the walk.
  shell::Status walk_folders(const EntryPath& path, std::size_t folders, std::string_view shown, bool create) const {
    std::wstring walked = root_;
    std::string walked_text;
    for (std::size_t i = 0; i < folders && i < path.parts.size(); ++i) {
      if (i > 0) walked += L'\\';
      walked += shell::to_wide(path.parts[i]);
      if (!walked_text.empty()) walked_text += '/';
      walked_text += path.parts[i];
      DWORD attributes = GetFileAttributesW(walked.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (!is_missing(error)) return shell::fail(extract_error(walked_text, error));
        if (!create) return {};
        if (!CreateDirectoryW(walked.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
          return shell::fail(extract_error(walked_text, GetLastError()));
        attributes = GetFileAttributesW(walked.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return shell::fail(extract_error(walked_text, GetLastError()));
      }
      if (is_link(attributes))
        return shell::fail(fmt::format("Failed to extract entry: {} passes through the link {}", shown, walked_text));
      if (!is_folder(attributes)) return {};  // the write below it fails on its own
    }
    return {};
  }

  shell::Status make_folder(const std::wstring& target, archive_entry* entry, std::string_view shown) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || is_link(attributes) || !is_folder(attributes)) {
      if (const DWORD removed = remove_in_place(target); removed != ERROR_SUCCESS)
        return shell::fail(extract_error(shown, removed));
      if (!CreateDirectoryW(target.c_str(), nullptr)) return shell::fail(extract_error(shown, GetLastError()));
    }
    if (archive_entry_mtime_is_set(entry))
      folder_times_.emplace_back(target, file_time(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)));
    return {};
  }

  shell::Status write_file(archive* reader, archive_entry* entry, const std::wstring& target, std::string_view shown) {
    if (const DWORD removed = remove_in_place(target); removed != ERROR_SUCCESS)
      return shell::fail(extract_error(shown, removed));
    shell::UniqueHandle file(
        CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return shell::fail(extract_error(shown, GetLastError()));
    LARGE_INTEGER position{};
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(reader, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return shell::fail("Failed to read entry: " + archive_message(reader));
      if (offset != position.QuadPart) {  // a hole of a sparse entry
        position.QuadPart = offset;
        if (!SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN))
          return shell::fail(extract_error(shown, GetLastError()));
      }
      const char* bytes = static_cast<const char*>(block);
      while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        // A full disk fails the write or writes nothing; either fails the entry.
        if (!WriteFile(file.get(), bytes, chunk, &written, nullptr))
          return shell::fail(extract_error(shown, GetLastError()));
        if (written == 0) return shell::fail(extract_error(shown, ERROR_DISK_FULL));
        bytes += written;
        size -= written;
        position.QuadPart += written;
      }
    }
    if (archive_entry_size_is_set(entry) && position.QuadPart < archive_entry_size(entry)) {  // ends in a hole
      position.QuadPart = archive_entry_size(entry);
      if (!SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
        return shell::fail(extract_error(shown, GetLastError()));
    }
    if (archive_entry_mtime_is_set(entry)) {
      const FILETIME time = file_time(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
      if (!SetFileTime(file.get(), nullptr, nullptr, &time)) return shell::fail(extract_error(shown, GetLastError()));
    }
    // A write the cache still holds can fail when the file closes.
    if (!CloseHandle(file.release())) return shell::fail(extract_error(shown, GetLastError()));
    return {};
  }

  shell::Status hard_link(const std::wstring& target, const EntryPath& existing, std::string_view shown) {
    // The existing file itself is walked too: a hard link to a link would
    // be one more way through it.
    if (auto walked = walk_folders(existing, existing.parts.size(), shown, false); !walked) return walked;
    auto existing_path = full_path(existing, shown);
    if (!existing_path) return shell::fail(existing_path.error());
    if (const DWORD removed = remove_in_place(target); removed != ERROR_SUCCESS)
      return shell::fail(extract_error(shown, removed));
    if (!CreateHardLinkW(target.c_str(), existing_path->c_str(), nullptr))
      return shell::fail(extract_error(shown, GetLastError()));
    return {};
  }

  std::wstring root_;  // "\\?\" and the folder's full path, ending in '\'
  std::vector<std::pair<std::wstring, FILETIME>> folder_times_;
};

}  // namespace

shell::Result<std::unique_ptr<EntryWriter>> open_entry_writer(const fs::path& target_dir) {
  std::error_code ec;
  fs::path root_path = fs::canonical(target_dir, ec);
  if (ec) root_path = fs::absolute(target_dir, ec);
  std::wstring root = root_path.native();
  for (auto& c : root)
    if (c == L'/') c = L'\\';
  const DWORD attributes = GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return shell::fail(shell::windows_error_text(GetLastError()));
  if (!is_folder(attributes)) return shell::fail(shell::windows_error_text(ERROR_DIRECTORY));
  if (!root.starts_with(L"\\\\?\\"))
    root = root.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + root.substr(2) : L"\\\\?\\" + root;
  if (root.back() != L'\\') root += L'\\';
  return std::unique_ptr<EntryWriter>(new WindowsDiskWriter(std::move(root)));
}

}  // namespace kelnir::sidecar
