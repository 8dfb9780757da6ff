#include "support/temp_folder.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

namespace test_support {

TempFolder::TempFolder(std::string_view prefix) {
#ifdef _WIN32
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) path_ = std::move(candidate);
  }
#else
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
  // A test without its folder cannot run; failing loudly beats writing elsewhere.
  if (path_.empty()) std::abort();
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // A test may have taken rights away to make a failure; removal needs them
  // back, each folder's before the walk goes into it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec); !ec && it != decltype(it){};
       it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
  }
  std::filesystem::remove_all(path_, ec);
}

}  // namespace test_support
