#pragma once
// A downloaded update package on disk: a file in a folder of its own, made
// for it in the user's temporary folder and open to this user alone. The
// package is written there as it arrives, never held whole in memory, and
// the folder goes with the last owner.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string_view>

#include "shell/result.hpp"

namespace kelnir::updater {

class PackageFile {
 public:
  // "<product>-<version>-download-XXXXXX/package" in the temporary folder.
  static shell::Result<std::shared_ptr<PackageFile>> create(std::string_view product, std::string_view version);
  ~PackageFile();  // removes the folder and the file
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  shell::Status append(std::span<const std::uint8_t> bytes);
  // Flushes and closes the file; nothing can be appended afterwards.
  shell::Status finish();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::uint64_t size() const { return size_; }

 private:
  PackageFile(std::filesystem::path folder, std::filesystem::path path);
  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::ofstream out_;
  std::uint64_t size_ = 0;
};

// A new folder "<prefix>XXXXXX" in the user's temporary folder that only this
// user may enter (POSIX: mkdtemp).
shell::Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix);

}  // namespace kelnir::updater
