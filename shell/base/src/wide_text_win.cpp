/*
 * Converts between UTF-8 and Windows wide strings, quotes arguments for a Windows command line,
 * and turns Windows error codes into UTF-8 text. Both conversions first call the API without a
 * buffer to measure the result, then fill a string of exactly that size.
 */
#include "shell/wide_text.hpp"

#include <windows.h>

#include <string>

namespace shell {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The explicit size means no terminator is counted. A failing call returns 0, which leaves an
  // empty string.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::wstring quoted_windows_argument(const std::wstring& argument) {
  // A non-empty argument without space, tab, newline, vertical tab or quote passes unchanged. An
  // empty one is still quoted, so it stays an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are doubled only before a quote.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes are doubled so that the closing quote is not escaped.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) LocalFree(buffer);
  // Strips the line break, spaces and final period that system messages end with.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  // Unknown codes give no text, so the number stands in its place, such as "error 1234".
  if (text.empty()) return "error " + std::to_string(code);
  return to_utf8(text);
}

std::string last_windows_error_text() { return windows_error_text(GetLastError()); }

}  // namespace shell
