#pragma once
// Where the settings files live: the per-user application-data folder, found
// anew on every store operation.
#include <concepts>
#include <filesystem>
#include <functional>
#include <utility>

#include "shell/result.hpp"

namespace kelnir::settings {

class DataFolder {
 public:
  using Lookup = std::function<shell::Result<std::filesystem::path>()>;

  explicit DataFolder(Lookup lookup) : lookup_(std::move(lookup)) {}

  // A fixed folder (tests, tools).
  static DataFolder at(std::filesystem::path folder) {
    return DataFolder([folder = std::move(folder)]() -> shell::Result<std::filesystem::path> { return folder; });
  }

  // Any path resolver with `app_data_dir()`, e.g. `app.path()`. The resolver
  // must outlive the returned object.
  template <class Resolver>
  requires requires(const Resolver& r) {
    { r.app_data_dir() } -> std::convertible_to<shell::Result<std::filesystem::path>>;
  }
  static DataFolder of(const Resolver& resolver) {
    return DataFolder([&resolver]() -> shell::Result<std::filesystem::path> { return resolver.app_data_dir(); });
  }

  // The folder path, or the resolver's error text.
  shell::Result<std::filesystem::path> resolve() const { return lookup_(); }

 private:
  Lookup lookup_;
};

}  // namespace kelnir::settings
