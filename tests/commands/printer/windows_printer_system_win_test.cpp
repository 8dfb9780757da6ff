// The Windows printing tools for real: `cmd /C copy /B` to a file path and
// to LPT1 (scripts/test-windows points Wine's lpt1 at a capture file and
// names it in KELNIR_TEST_LPT1_CAPTURE), from a temporary folder whose path
// holds the characters cmd acts on, and the names that are refused.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>

#include "commands/printer/printer_commands.hpp"
#include "commands/printer/windows_printer_system.hpp"
#include "temp_folder.hpp"

namespace kelnir::commands::printer {
namespace {

using testing::read_file;
using testing::TempFolder;

// Every byte value, with the ones a text copy would change or stop at.
std::string binary_receipt() {
  std::string bytes = "\x1b@Receipt \xC3\xA9\r\n\x1a after end-of-file mark\n";
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

// The user's temporary folder, moved for one test into a folder of the test.
class TemporaryFolderOverride {
 public:
  explicit TemporaryFolderOverride(const std::filesystem::path& folder) {
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
  }
  ~TemporaryFolderOverride() {
    SetEnvironmentVariableW(L"TMP", saved_tmp_.empty() ? nullptr : saved_tmp_.c_str());
    SetEnvironmentVariableW(L"TEMP", saved_temp_.empty() ? nullptr : saved_temp_.c_str());
  }

 private:
  static std::wstring read(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value == nullptr ? std::wstring() : std::wstring(value);
  }
  std::wstring saved_tmp_ = read(L"TMP");
  std::wstring saved_temp_ = read(L"TEMP");
};

TEST(WindowsPrinterSystem, CopiesBytesExactlyFromAProfilePathHoldingCmdSpecials) {
  // A user called "Ann & Bob 100%!" has those characters in every temporary path.
  TempFolder profile("Ann & Bob 100%! ");
  TempFolder target;
  ASSERT_FALSE(profile.path().empty());
  ASSERT_FALSE(target.path().empty());
  TemporaryFolderOverride moved(profile.path());

  WindowsPrinterSystem system;
  auto folder = system.receipt_folder();
  ASSERT_TRUE(folder) << folder.error();
  ASSERT_EQ((folder->path / "x").parent_path(), profile.path());
  EXPECT_FALSE(folder->made_for_this_call);

  const auto destination = target.path() / L"printed.bin";
  const auto result = print_receipt(system, {binary_receipt(), destination.string()});
  EXPECT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Print job submitted");
  EXPECT_EQ(read_file(destination), binary_receipt());
  EXPECT_FALSE(std::filesystem::exists(profile.path() / "kelnir_receipt.bin"));
}

TEST(WindowsPrinterSystem, CopiesToTheParallelPortByDefault) {
  const char* capture = std::getenv("KELNIR_TEST_LPT1_CAPTURE");
  if (capture == nullptr) GTEST_SKIP() << "LPT1 is not captured here";
  // Wine opens the file behind its lpt1 link without creating it.
  std::ofstream(capture, std::ios::binary | std::ios::trunc).flush();
  WindowsPrinterSystem system;
  const auto result = print_receipt(system, {binary_receipt(), std::nullopt});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(read_file(capture), binary_receipt());
}

TEST(WindowsPrinterSystem, RefusesNamesCmdWouldActOnAndRunsNothing) {
  TempFolder target;
  ASSERT_FALSE(target.path().empty());
  WindowsPrinterSystem system;
  for (const std::string name : {"out & echo x > hacked.txt", "out%PATH%", "out!x!", "out\" & calc \"", "a|b", "a^b"}) {
    const auto destination = (target.path() / name).string();
    const auto result = print_receipt(system, {"bytes", destination});
    EXPECT_FALSE(result.success) << name;
    EXPECT_TRUE(result.message.starts_with("Failed to execute print command: printer name refused: "))
        << result.message;
  }
  EXPECT_TRUE(std::filesystem::is_empty(target.path()));
}

TEST(WindowsPrinterSystem, AFailedCopyAnswersCmdsOwnMessage) {
  TempFolder target;
  ASSERT_FALSE(target.path().empty());
  WindowsPrinterSystem system;
  const auto result = print_receipt(system, {"bytes", (target.path() / "no such folder" / "out.bin").string()});
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(result.message.starts_with("Print failed")) << result.message;
}

}  // namespace
}  // namespace kelnir::commands::printer
