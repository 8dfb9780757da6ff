// The registry entries under Wine, read back with RegGetValueW: what a later
// login or a click on a link would find.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <random>

#include "shell/wide_text.hpp"
#include "shell/win/registration.hpp"

namespace shell::win {
namespace {

// Reads a REG_SZ value under HKEY_CURRENT_USER in two calls: the first passes no buffer and only
// learns the size in bytes, and the second fills a string of that size. A missing key, a missing
// value or a value of another type gives nullopt. A null name reads the key's default value.
std::optional<std::wstring> read_text(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The reported byte count includes the terminating zero, so one wide character is dropped. For
  // example, 20 bytes hold 10 characters, of which 9 are text.
  text.resize(size / sizeof(wchar_t) - 1);  // the terminating zero
  return text;
}

// How Windows splits a command line again.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  // CommandLineToArgvW returns one block that the caller frees with LocalFree, so the strings are
  // copied into the vector before the block is freed.
  wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(parts, parts + count);
  ::LocalFree(parts);
  return out;
}

// A random suffix keeps each run's registry names apart from those of any other run under the same
// user.
std::string unique_name(const std::string& prefix) {
  std::random_device random;
  return prefix + std::to_string(random());
}

TEST(RunKeyEntry, WritesTheCommandLineAndRemovesIt) {
  const auto name = unique_name("Kelnir Test ");
  const std::filesystem::path program = shell::to_wide("C:\\Program Files\\Kelnir Ostrel Ünïcode\\kelnir-ostrel.exe");
  // The last argument holds embedded quotes and a trailing backslash, the cases where Windows
  // quoting needs escapes. The split below must give it back unchanged.
  RunKeyEntry entry(name, program, {"--minimized", "a \"quoted\" arg\\"});
  // value() throws if is_enabled reports an error, so a failed registry read fails the test
  // instead of passing as false.
  ASSERT_EQ(entry.is_enabled().value(), false);

  ASSERT_TRUE(entry.enable().has_value());
  EXPECT_TRUE(entry.is_enabled().value());
  const auto stored = read_text(kRunKey, to_wide(name).c_str());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, entry.command_line());
  // Splitting the stored line the way Windows does at login must give back the program path with
  // its spaces and non-ASCII letters, and each argument exactly.
  EXPECT_EQ(split(*stored), (std::vector<std::wstring>{program.wstring(), L"--minimized", L"a \"quoted\" arg\\"}));

  ASSERT_TRUE(entry.enable().has_value());  // rewriting keeps one value
  ASSERT_TRUE(entry.disable().has_value());
  EXPECT_FALSE(read_text(kRunKey, to_wide(name).c_str()).has_value());
  EXPECT_EQ(entry.is_enabled().value(), false);
  // Disabling an entry that is already gone still succeeds.
  EXPECT_TRUE(entry.disable().has_value());  // already absent
}

TEST(UrlScheme, RegistersTheOpenCommandAndUnregisters) {
  const std::string scheme = unique_name("kelnir-test-");
  const std::filesystem::path program = L"C:\\Program Files\\Kelnir Ostrel\\kelnir-ostrel.exe";
  ASSERT_TRUE(register_url_scheme(scheme, "Kelnir Ostrel", program).has_value());

  const std::wstring base = L"Software\\Classes\\" + to_wide(scheme);
  EXPECT_EQ(read_text(base, nullptr), L"URL:Kelnir Ostrel");
  // The "URL Protocol" value must exist, and it must be empty.
  EXPECT_EQ(read_text(base, L"URL Protocol"), L"");
  const auto command = read_text(base + L"\\shell\\open\\command", nullptr);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(*command, L"\"C:\\Program Files\\Kelnir Ostrel\\kelnir-ostrel.exe\" \"%1\"");
  // A link with spaces, put where "%1" stands, stays one argument.
  std::wstring opened = *command;
  // Puts a link with spaces and a query where "%1" stands, as the shell does when the link is
  // opened.
  opened.replace(opened.find(L"%1"), 2, L"kelnir://open/a b?c=d");
  EXPECT_EQ(split(opened), (std::vector<std::wstring>{program.wstring(), L"kelnir://open/a b?c=d"}));

  ASSERT_TRUE(unregister_url_scheme(scheme).has_value());
  EXPECT_FALSE(read_text(base, nullptr).has_value());
  HKEY key = nullptr;
  EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(unregister_url_scheme(scheme).has_value());

  // Rejected names: empty, starting with a digit, with a backslash, a space or a colon, and with a
  // non-ASCII letter.
  for (const char* bad : {"", "1kelnir", "kel\\nir", "kel nir", "kelnir:", "k\xc3\xa9lnir"})
    EXPECT_FALSE(register_url_scheme(bad, "x", program).has_value()) << bad;
}

}  // namespace
}  // namespace shell::win
