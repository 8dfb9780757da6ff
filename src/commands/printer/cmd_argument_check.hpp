#pragma once
// The copy on Windows has to go through the command interpreter, which reads
// its own meaning into some characters even inside double quotes (the quote,
// % and ! expansion) and splits or redirects commands at others. A page-given
// name holding any of them, or a control character, is refused rather than
// escaped, so no name can add a command of its own.
#include <string_view>

#include "shell/result.hpp"

namespace kelnir::commands::printer {

// `what` names the argument in the error, e.g. "printer name".
shell::Status check_cmd_argument(std::string_view text, std::string_view what);

}  // namespace kelnir::commands::printer
