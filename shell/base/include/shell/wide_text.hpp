#pragma once
// Windows only: UTF-8 texts to and from the UTF-16 texts of the Windows API
// (invalid sequences become U+FFFD), and the system's text of an error code.
#include <string>
#include <string_view>

namespace shell {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// One argument of a command line, quoted so that CommandLineToArgvW and the
// C runtime split it back to exactly `argument`.
std::wstring quoted_windows_argument(const std::wstring& argument);

// The system's message for a GetLastError() code, without trailing line
// breaks; "error <code>" when the system has none.
std::string windows_error_text(unsigned long code);
// The same for the calling thread's last error.
std::string last_windows_error_text();

}  // namespace shell
