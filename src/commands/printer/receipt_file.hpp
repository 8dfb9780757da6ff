#pragma once
// The receipt's bytes on disk for the copy: one fixed file name in the
// user's temporary folder, rewritten by every print.
#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace kelnir::commands::printer {

inline constexpr std::string_view RECEIPT_FILE_NAME = "kelnir_receipt.bin";

// Creates or truncates `path` and writes all of `bytes`. On a shared
// temporary folder the name is predictable, so the file must be a plain
// file of this user: a link or another user's file is refused, not
// followed or overwritten, and the file is readable by this user only.
shell::Status write_receipt_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kelnir::commands::printer
