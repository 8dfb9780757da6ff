// The receipt steps against a fake system: the file the copy sees, the
// destination, the answers for each outcome, the log line, and the guarded
// receipt file in a shared temporary folder.
#include <gtest/gtest.h>

#include "commands/printer/cmd_argument_check.hpp"
#include "commands/printer/printer_commands.hpp"
#include "commands/printer/receipt_file.hpp"
#include "shell/log.hpp"
#include "temp_folder.hpp"

namespace kelnir::commands::printer {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// A fake printer system that records what print_receipt asks of it. It keeps every destination
// checked and, for each copy, the path, destination, file bytes and permission bits at copy time,
// then returns the preset outcome. Setting folder_ or refuse_with steers print_receipt into its
// failure paths.
class FakePrinterSystem final : public PrinterSystem {
 public:
  struct Copy {
    std::filesystem::path file;
    std::string destination;
    std::string content;  // the file's bytes when the copy ran
    unsigned mode = 0;
  };

  explicit FakePrinterSystem(std::filesystem::path folder) : folder_(std::move(folder)) {}

  shell::Result<std::vector<PrinterInfo>> list_printers() override { return shell::fail("unused"); }
  // An error stored in folder_ passes through unchanged, so the temp-file failure message can be
  // driven without touching the disk.
  shell::Result<ReceiptFolder> receipt_folder() override {
    if (!folder_) return shell::fail(folder_.error());
    return ReceiptFolder{*folder_, false};
  }
  shell::Status check_destination(std::string_view destination) override {
    if (refuse_with) return shell::fail(*refuse_with);
    checked.emplace_back(destination);
    return {};
  }
  // The file is read during the call, so the test sees what print_receipt wrote before it deletes
  // the file. The error_code keeps status from throwing.
  shell::Result<CopyOutcome> copy_raw(const std::filesystem::path& file, const std::string& destination) override {
    std::error_code ec;
    const auto mode = static_cast<unsigned>(std::filesystem::status(file, ec).permissions()) & 07777u;
    copies.push_back({file, destination, read_file(file), mode});
    return outcome;
  }

  shell::Result<std::filesystem::path> folder_;
  std::optional<std::string> refuse_with;
  // Defaults to a successful copy, so tests that are not about outcomes print successfully.
  shell::Result<CopyOutcome> outcome = CopyOutcome{true, {}};
  std::vector<std::string> checked;
  std::vector<Copy> copies;
};

class PrintReceiptTest : public ::testing::Test {
 protected:
  TempFolder temp;
  // The fake hands out the test's own folder, so the receipt lands at the path receipt_file
  // returns.
  FakePrinterSystem system{temp.path()};
  std::filesystem::path receipt_file() const { return temp.path() / "kelnir_receipt.bin"; }
};

TEST_F(PrintReceiptTest, CopiesExactBytesToChosenDestinationAndRemovesFile) {
  std::string every_ascii_byte;
  for (int b = 0; b < 128; ++b) every_ascii_byte += static_cast<char>(b);
  // Without a printer name the destination is LPT1. A given name, even an empty one, is passed on
  // unchanged.
  const struct {
    PrintReceiptPayload payload;
    std::string destination;
  } cases[] = {
      {{std::string("\x1b@Hello\n\x1dV\x00", 11), std::nullopt}, "LPT1"},
      {{every_ascii_byte + "\xC3\xA9\xF0\x9F\xA7\xBE", "Front Desk"}, "Front Desk"},
      {{"", ""}, ""},  // empty name goes on as is; empty content still copies
  };
  for (const auto& c : cases) {
    system.copies.clear();
    const auto result = print_receipt(system, c.payload);
    EXPECT_EQ(result, (PrintResult{true, "Print job submitted"}));
    ASSERT_EQ(system.copies.size(), 1u);
    EXPECT_EQ(system.copies[0].file, receipt_file());
    EXPECT_EQ(system.copies[0].destination, c.destination);
    EXPECT_EQ(system.copies[0].content, c.payload.content);
#ifndef _WIN32
    // Only the owner may read and write the receipt while it exists.
    EXPECT_EQ(system.copies[0].mode, 0600u);  // Windows: the user's own temporary folder
#endif
    // The receipt file is removed once the copy has run.
    EXPECT_FALSE(std::filesystem::exists(receipt_file()));
  }
}

// On success the copy's output text is ignored. On failure it follows "Print failed: ", and a byte
// that is not valid UTF-8 comes back as the replacement character. A copy that cannot start gives
// "Failed to execute print command: " plus the error.
TEST_F(PrintReceiptTest, AnswersEachCopyOutcome) {
  const struct {
    shell::Result<CopyOutcome> outcome;
    PrintResult expected;
  } cases[] = {
      {CopyOutcome{true, "ignored"}, {true, "Print job submitted"}},
      {CopyOutcome{false, "Access is denied.\r\n"}, {false, "Print failed: Access is denied.\r\n"}},
      {CopyOutcome{false, ""}, {false, "Print failed: "}},
      {CopyOutcome{false, "bad \xFF byte"}, {false, "Print failed: bad \xEF\xBF\xBD byte"}},
      {shell::fail("program not found"), {false, "Failed to execute print command: program not found"}},
  };
  for (const auto& c : cases) {
    // The same fake is reused for every case, so only its outcome changes between iterations.
    system.outcome = c.outcome;
    EXPECT_EQ(print_receipt(system, {"receipt", "P"}), c.expected);
    // Removed also when the copy could not start.
    EXPECT_FALSE(std::filesystem::exists(receipt_file()));
  }
}

TEST_F(PrintReceiptTest, UnwritableFileRunsNoCopy) {
  // A folder that does not exist makes the write fail. Off Windows the system error text is
  // checked whole; on Windows only its prefix is checked.
  system.folder_ = temp.path() / "missing";
#ifdef _WIN32
  const auto missing = print_receipt(system, {"receipt", std::nullopt});
  EXPECT_FALSE(missing.success);
  EXPECT_TRUE(missing.message.starts_with("Failed to write temp file: ")) << missing.message;
#else
  EXPECT_EQ(print_receipt(system, {"receipt", std::nullopt}),
            (PrintResult{false, "Failed to write temp file: No such file or directory (os error 2)"}));
#endif

  system.folder_ = shell::fail("no temporary folder");
  EXPECT_EQ(print_receipt(system, {"receipt", std::nullopt}),
            (PrintResult{false, "Failed to write temp file: no temporary folder"}));
  // Neither write failure reached copy_raw.
  EXPECT_TRUE(system.copies.empty());
}

TEST_F(PrintReceiptTest, RefusedDestinationWritesAndRunsNothing) {
  // check_destination runs before anything is written. A refusal leaves the folder empty and gets
  // the same prefix as a copy that could not start.
  system.refuse_with = "printer name refused: it holds '&', which the command interpreter treats specially";
  EXPECT_EQ(print_receipt(system, {"receipt", "a & calc"}),
            (PrintResult{false,
                         "Failed to execute print command: printer name refused: it holds '&', which the command "
                         "interpreter treats specially"}));
  EXPECT_TRUE(system.copies.empty());
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// The sink captures records by reference, so it is cleared again before the vector goes out of
// scope.
TEST_F(PrintReceiptTest, LogsNameAndLengthButNotContent) {
  std::vector<shell::log::Record> records;
  shell::log::set_sink([&](const shell::log::Record& record) { records.push_back(record); });
  print_receipt(system, {"\xC3\xA9", "a\"b\\c\n\x01"});
  print_receipt(system, {"PATIENT Jane Roe", std::nullopt});
  shell::log::set_sink({});

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, shell::log::Level::info);
  EXPECT_EQ(records[0].target, "kelnir_ostrel_lib::commands::printer");
  EXPECT_EQ(records[0].message, R"(Print receipt requested (printer: Some("a\"b\\c\n\u{1}"), content length: 2))");
  // An absent name shows as None. Only the byte count, 16, is logged, never the content.
  EXPECT_EQ(records[1].message, "Print receipt requested (printer: None, content length: 16)");
}

// The JSON is compact, with no blanks. CR, LF and quotes in the message are escaped.
TEST(SerializePrintResult, WritesCompactObject) {
  EXPECT_EQ(serialize_print_result({true, "Print job submitted"}),
            R"({"success":true,"message":"Print job submitted"})");
  EXPECT_EQ(serialize_print_result({false, "Print failed: x\r\n\"y\""}),
            R"({"success":false,"message":"Print failed: x\r\n\"y\""})");
}

#ifndef _WIN32
// The fixed name in a shared temporary folder must not let another user
// redirect or read the receipt. (Windows: the temporary folder is the
// user's own.)
class ReceiptFileTest : public ::testing::Test {
 protected:
  TempFolder temp;
  std::filesystem::path file() const { return temp.path() / "kelnir_receipt.bin"; }
  std::filesystem::path victim() const { return temp.path() / "victim"; }
};

// Both a symbolic link and a hard link at the fixed name are refused. The hard link gets the
// plain-file message even though it names a regular file, and the linked file keeps its bytes.
TEST_F(ReceiptFileTest, RefusesLinksAndLeavesTheirTargetsAlone) {
  write_file(victim(), "keep me");
  std::filesystem::create_symlink(victim(), file());
  EXPECT_FALSE(write_receipt_file(file(), "receipt"));
  std::filesystem::remove(file());

  std::filesystem::create_hard_link(victim(), file());
  const auto refused = write_receipt_file(file(), "receipt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), file().string() + " is not a plain file of the current user");
  EXPECT_EQ(read_file(victim()), "keep me");
}

// The user's own leftover file is shortened to the new content, and its mode drops back to owner
// read and write.
TEST_F(ReceiptFileTest, RewritesOwnLeftoverFileForOwnerOnly) {
  write_file(file(), "an older and much longer receipt");
  std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::others_read);
  ASSERT_TRUE(write_receipt_file(file(), "new"));
  EXPECT_EQ(read_file(file()), "new");
  EXPECT_EQ(std::filesystem::status(file()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

#endif

// Accepted names include blanks, parentheses, backslashes, commas, semicolons, equals signs,
// non-ASCII bytes and the empty string. Refused are quotes, %, !, &, |, <, >, ^ and control bytes:
// tab, CR, LF, ESC, DEL and NUL.
TEST(CmdArgumentCheck, RefusesWhatTheInterpreterActsOnAndKeepsPrinterNames) {
  for (const std::string name : {"EPSON TM-T20II Receipt", "HP LaserJet (Copy 1)", "\\\\server\\Receipt", "LPT1", "",
                                 "Imprimante re\xC3\xA7us", "a,b;c=d", "C:\\Temp\\kelnir_receipt.bin"})
    EXPECT_TRUE(check_cmd_argument(name, "printer name")) << name;

  for (const std::string& name :
       std::vector<std::string>{"a\"b", "%PATH%", "a!b!", "a & calc", "a | b", "a < b", "a > b", "a ^ b", "a\nb",
                                "a\rb", "a\tb", "\x1b", "\x7f", std::string("a\0b", 3)})
    EXPECT_FALSE(check_cmd_argument(name, "printer name")) << name;

  // Special characters are named in the refusal. Control bytes get one general message, so
  // "x\r\ny" is refused without naming the byte.
  EXPECT_EQ(check_cmd_argument("x & del", "printer name").error(),
            "printer name refused: it holds '&', which the command interpreter treats specially");
  EXPECT_EQ(check_cmd_argument("x\r\ny", "printer name").error(), "printer name refused: it holds a control character");
}

}  // namespace
}  // namespace kelnir::commands::printer
