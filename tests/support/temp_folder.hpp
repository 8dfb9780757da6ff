#pragma once
// A fresh folder of the test's own under the temporary folder, removed with
// everything in it when the owner goes, so a run leaves nothing behind.
#include <filesystem>
#include <string_view>

namespace test_support {

class TempFolder {
 public:
  // `prefix` names the folder ("kelnir-settings" makes kelnir-settings-XXXXXX),
  // so a folder a crashed run left behind says whose it is.
  explicit TempFolder(std::string_view prefix = "kelnir-test");
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
