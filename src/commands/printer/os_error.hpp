#pragma once
// The text of an operating-system error: the system's message without
// trailing white space, then " (os error <code>)".
#include <string>

namespace kelnir::commands::printer {

std::string os_error_text(int code);

}  // namespace kelnir::commands::printer
