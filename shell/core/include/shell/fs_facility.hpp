#pragma once
// The file-system facility: the operations a page may be granted on files,
// every path checked against the scope its grant carries (shell/fs_scope.hpp).
//
// Page calls ("fs:<operation>", arguments as one JSON object; `path` is
// absolute, or relative to `baseDir`, a base-folder name such as "$APPDATA"):
//   exists {path, baseDir?}                      -> true | false
//   mkdir {path, baseDir?, recursive?}           -> null
//   read-dir {path, baseDir?}                    -> [{name, isDirectory, isFile, isSymlink}]
//   read-file {path, baseDir?}                   -> [byte, ...]
//   read-text-file {path, baseDir?}              -> "text" (UTF-8)
//   read-text-file-lines {path, baseDir?}        -> reader id (number)
//   read-text-file-lines-next {rid, count?}      -> {lines: [...], done}; a done reader is closed
//   write-text-file {path, baseDir?, data, append?, create?} -> null
// Whole-file reads stop at kWholeReadLimit (text) or kByteReadLimit (bytes) with a clear text; reading line by
// line has no total limit. A whole write goes to a temporary file beside the
// target and replaces it only once written completely, so a full disk leaves
// the old file as it was.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "shell/app.hpp"
#include "shell/fs_scope.hpp"

namespace shell {

inline constexpr std::size_t kWholeReadLimit = 16u << 20;  // bytes of one whole text read
inline constexpr std::size_t kByteReadLimit = 4u << 20;    // bytes of one read-file (a JSON number each)
inline constexpr std::size_t kLineLimit = 1u << 20;        // bytes of one line
inline constexpr std::size_t kOpenLineReaders = 32;        // per application

// The scope an admitted fs request carries: its grant's command scope plus
// the facility's global scope, from the context's permission table.
FsScope request_fs_scope(const CommandRequest& request);

class FsFacility final : public Plugin {
 public:
  FsFacility();
  ~FsFacility() override;
  std::string_view name() const override;
  OperationTable operations() override;

  struct LineReaders;

 private:
  std::shared_ptr<LineReaders> readers_;
};

}  // namespace shell
