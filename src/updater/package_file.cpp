/*
 * Implements the on-disk package. create makes the private folder, then opens "package" inside it
 * for binary writing, truncating any old content. The destructor closes the stream and removes the
 * whole folder, ignoring errors. append adds to the byte count only after the stream accepted a
 * write. finish closes the stream, after which append refuses.
 */
#include "updater/package_file.hpp"

#include <fmt/format.h>

#include <system_error>

namespace kelnir::updater {

shell::Result<std::shared_ptr<PackageFile>> PackageFile::create(std::string_view product, std::string_view version) {
  auto folder = make_private_temp_folder(fmt::format("{}-{}-download-", product, version));
  if (!folder) return shell::fail(folder.error());
  std::shared_ptr<PackageFile> file(new PackageFile(*folder, *folder / "package"));
  // The shared pointer already owns the object here, so returning the failure still runs the
  // destructor and removes the folder.
  if (!file->out_) return shell::fail(fmt::format("Failed to create the update package file {}", file->path_.string()));
  return file;
}

PackageFile::PackageFile(std::filesystem::path folder, std::filesystem::path path)
    : folder_(std::move(folder)), path_(std::move(path)), out_(path_, std::ios::binary | std::ios::trunc) {}

PackageFile::~PackageFile() {
  out_.close();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

shell::Status PackageFile::append(std::span<const std::uint8_t> bytes) {
  if (!out_.is_open()) return shell::fail("the update package file is closed");
  out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out_) return shell::fail(fmt::format("Failed to write the update package file {}", path_.string()));
  size_ += bytes.size();
  return {};
}

shell::Status PackageFile::finish() {
  // Once the stream is closed, a further finish succeeds without checking anything.
  if (!out_.is_open()) return {};
  out_.close();
  if (out_.fail()) return shell::fail(fmt::format("Failed to write the update package file {}", path_.string()));
  return {};
}

}  // namespace kelnir::updater
