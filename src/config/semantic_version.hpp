#pragma once
#include <string_view>

#include "shell/context.hpp"
#include "shell/result.hpp"

namespace kelnir::config {

// "MAJOR.MINOR.PATCH" as Semantic Versioning 2.0.0 writes release numbers:
// decimal, no leading zeros. Pre-release ("-rc.1") and build ("+abc") parts
// are refused: the record has no place for them and the program never uses one.
shell::Result<shell::SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace kelnir::config
