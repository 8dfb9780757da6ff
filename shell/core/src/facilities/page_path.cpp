#include "page_path.hpp"

#include "shell/fs_scope.hpp"

namespace shell::detail {

Result<std::filesystem::path> admit_page_path(const CommandRequest&, const std::filesystem::path& path) {
  // Hook: admit through the file-system facility's scope once it is present.
  return fail(forbidden_path_text(path.string()));
}

}  // namespace shell::detail
