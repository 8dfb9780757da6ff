/*
 * Writes and removes per-user registry entries: a start-at-login value under the Run key and the
 * keys of a URL scheme. Each opened key is held in a UniqueKey, so it is closed on every return
 * path, including early failures. Registry errors become failure texts that name the step, and
 * removing an entry that does not exist counts as success.
 */
#include "shell/win/registration.hpp"

#include <windows.h>

#include <cctype>
#include <memory>

#include "shell/wide_text.hpp"

namespace shell::win {
namespace {

// Lets unique_ptr own an HKEY and close it when the pointer is destroyed.
struct KeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::string error_text(const std::string& what, LSTATUS status) {
  return what + ": " + windows_error_text(static_cast<unsigned long>(status));
}

// Creates the key and any missing parents, or opens the key if it exists. It asks only for set and
// query access.
Result<UniqueKey> create_key(const std::wstring& path) {
  HKEY key = nullptr;
  const LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return fail(error_text("Failed to open HKCU\\" + to_utf8(path), status));
  return UniqueKey(key);
}

Status set_text(HKEY key, const wchar_t* name, const std::wstring& value) {
  // The size is in bytes and includes the terminating wide null: "abc" is written as 4 × 2 = 8
  // bytes.
  const LSTATUS status = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return fail(error_text("Failed to write a registry value", status));
  return {};
}

// "my-app+1.x" passes; "", "1app" and "a b" fail. Bytes of 0x80 and above are refused before
// isalnum, whose answer for them could depend on the locale.
bool valid_scheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (unsigned char c : scheme)
    if (c >= 0x80 || !(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

}  // namespace

RunKeyEntry::RunKeyEntry(std::string name, std::filesystem::path executable, std::vector<std::string> args)
    : name_(std::move(name)), executable_(std::move(executable)), args_(std::move(args)) {}

std::wstring RunKeyEntry::command_line() const {
  std::wstring line = quoted_windows_argument(executable_.wstring());
  for (const auto& arg : args_) line += L" " + quoted_windows_argument(to_wide(arg));
  return line;
}

Status RunKeyEntry::enable() const {
  // The Run key is created if it is missing; an existing value of the same name is overwritten.
  auto key = create_key(kRunKey);
  if (!key) return fail(key.error());
  return set_text(key->get(), to_wide(name_).c_str(), command_line());
}

Status RunKeyEntry::disable() const {
  // This opens without creating. A missing key and a missing value both mean the entry is already
  // gone.
  HKEY raw = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &raw);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) return fail(error_text("Failed to open the Run key", status));
  UniqueKey key(raw);
  status = ::RegDeleteValueW(key.get(), to_wide(name_).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    return fail(error_text("Failed to remove the start-at-login entry", status));
  return {};
}

Result<bool> RunKeyEntry::is_enabled() const {
  // With no buffers, this only checks that the value exists. RRF_RT_REG_SZ restricts the type, so
  // a value of another type is reported as an error rather than as false.
  const LSTATUS status =
      ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, to_wide(name_).c_str(), RRF_RT_REG_SZ, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) return true;
  if (status == ERROR_FILE_NOT_FOUND) return false;
  return fail(error_text("Failed to read the start-at-login entry", status));
}

Status register_url_scheme(const std::string& scheme, const std::string& description,
                           const std::filesystem::path& executable) {
  if (!valid_scheme(scheme)) return fail("not a URL scheme: " + scheme);
  const std::wstring base = L"Software\\Classes\\" + to_wide(scheme);
  auto root = create_key(base);
  if (!root) return fail(root.error());
  // The default value "URL:<description>" and an empty "URL Protocol" value are what mark the key
  // as a URL scheme.
  if (auto ok = set_text(root->get(), nullptr, L"URL:" + to_wide(description)); !ok) return ok;
  if (auto ok = set_text(root->get(), L"URL Protocol", L""); !ok) return ok;
  const std::wstring program = quoted_windows_argument(executable.wstring());
  auto icon = create_key(base + L"\\DefaultIcon");
  if (!icon) return fail(icon.error());
  // ",0" selects the first icon resource of the executable.
  if (auto ok = set_text(icon->get(), nullptr, program + L",0"); !ok) return ok;
  auto command = create_key(base + L"\\shell\\open\\command");
  if (!command) return fail(command.error());
  // "%1" in quotes: the whole link, spaces and all, is the one argument.
  return set_text(command->get(), nullptr, program + L" \"%1\"");
}

Status unregister_url_scheme(const std::string& scheme) {
  if (!valid_scheme(scheme)) return fail("not a URL scheme: " + scheme);
  const std::wstring base = L"Software\\Classes\\" + to_wide(scheme);
  // RegDeleteTreeW removes the subkeys and values but not the key itself, so the now-empty key is
  // deleted afterwards.
  const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    return fail(error_text("Failed to remove the URL scheme " + scheme, status));
  if (status == ERROR_SUCCESS) ::RegDeleteKeyW(HKEY_CURRENT_USER, base.c_str());
  return {};
}

}  // namespace shell::win
