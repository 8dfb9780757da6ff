// The printer list: the tool's comma-separated lines, the text decoding of
// its output, and the exact JSON the page receives.
#include <gtest/gtest.h>

#include "commands/printer/printer_commands.hpp"
#include "commands/printer/printer_list_parser.hpp"
#include "commands/printer/printer_text.hpp"
#include "shell/log.hpp"

namespace kelnir::commands::printer {
namespace {

// The bytes decode_utf8_lossy puts in place of each invalid sequence; the DecodeUtf8Lossy cases
// below build their expected text from it.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct LineCase {
  std::string line;
  std::optional<PrinterInfo> expected;
};

// The flag is true only when the second field is exactly "true" in any letter case after trimming,
// so "yes" and "TRUEE" both give false. A line with fewer than three fields gives nullopt. The
// name runs only to the next comma, so "Front, Desk" gives "Front", and it is trimmed of the
// surrounding bytes and the trailing "\r". ",," still parses, as an empty name that is not the
// default.
TEST(ParsePrinterLine, ReadsDefaultFlagAndTrimmedName) {
  const LineCase cases[] = {
      {"PC1,TRUE,Receipt Printer", PrinterInfo{"Receipt Printer", true}},
      {"PC1,FALSE,Office Laser", PrinterInfo{"Office Laser", false}},
      {"PC1, true ,X\r", PrinterInfo{"X", true}},
      {"PC1,tRuE,X", PrinterInfo{"X", true}},
      {"PC1,yes,X", PrinterInfo{"X", false}},
      {"PC1,TRUEE,X", PrinterInfo{"X", false}},
      {"PC1,TRUE", std::nullopt},
      {"no commas at all", std::nullopt},
      {"PC1,FALSE,", PrinterInfo{"", false}},
      {"PC1,FALSE,Front, Desk", PrinterInfo{"Front", false}},
      {"PC1,FALSE,\xC2\xA0Kitchen\xE2\x80\x83\t", PrinterInfo{"Kitchen", false}},
      {",,", PrinterInfo{"", false}},
  };
  // Streaming the line makes a failure name the case that broke.
  for (const auto& c : cases) EXPECT_EQ(parse_printer_line(c.line), c.expected) << c.line;
}

struct ListCase {
  std::string name;
  std::string output;
  std::vector<PrinterInfo> expected;
};

// The first two lines are dropped by count alone, whatever they hold. After them, blank,
// whitespace-only and short lines are skipped without counting. "\r\r\n" endings and a missing
// final line feed both parse, and duplicate names are kept in order.
TEST(ParsePrinterList, SkipsTwoLinesByCountThenBlanksAndShortLines) {
  const ListCase cases[] = {
      {"empty text", "", {}},
      {"only the two leading lines", "\r\r\nNode,Default,Name\r\r\n", {}},
      {"typical output",
       "\r\r\nNode,Default,Name\r\r\nPC1,FALSE,Office Laser\r\r\nPC1,TRUE,Receipt Printer\r\r\n",
       {{"Office Laser", false}, {"Receipt Printer", true}}},
      {"leading lines that look like printers are still dropped",
       "PC1,TRUE,A\nPC1,TRUE,B\nPC1,FALSE,C\n",
       {{"C", false}}},
      {"a blank line further on does not count towards the two",
       "\nheader\n   \t\nPC1,FALSE,C\n\nPC1,TRUE,D",
       {{"C", false}, {"D", true}}},
      {"last line without a line feed", "\nheader\nPC1,TRUE,Last", {{"Last", true}}},
      {"short lines are skipped", "\nheader\nPC1,TRUE\nPC1,FALSE,E\n", {{"E", false}}},
      {"repeated names all stay, in order",
       "\nheader\nPC1,FALSE,Same\nPC2,TRUE,Same\n",
       {{"Same", false}, {"Same", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_printer_list(c.output), c.expected) << c.name;
}

// A multi-byte sequence that is cut short, whether at the end or before another character, becomes
// one replacement. Each byte of an overlong form, a surrogate or a value above the range becomes
// its own replacement: 2, 3 and 4 replacements for the 2-, 3- and 4-byte inputs.
TEST(DecodeUtf8Lossy, ReplacesEachInvalidSequenceOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + std::string(REPLACEMENT) + "b"},
      {"\xE2\x82", std::string(REPLACEMENT)},                             // cut short at the end
      {"\xF0\x9F\x98!", std::string(REPLACEMENT) + "!"},                  // cut short inside
      {"\xC0\xAF", std::string(REPLACEMENT) + std::string(REPLACEMENT)},  // overlong
      {"\xED\xA0\x80", std::string(REPLACEMENT) + std::string(REPLACEMENT) + std::string(REPLACEMENT)},  // surrogate
      {"\xF4\x90\x80\x80", std::string(REPLACEMENT) + std::string(REPLACEMENT) + std::string(REPLACEMENT) +
                               std::string(REPLACEMENT)},  // above U+10FFFF
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(decode_utf8_lossy(bytes), expected);
}

TEST(SerializePrinterInfo, WritesCompactObjectWithEscapes) {
  EXPECT_EQ(serialize_printer_info({"Receipt Printer", true}), R"({"name":"Receipt Printer","is_default":true})");
  EXPECT_EQ(serialize_printer_info({"", false}), R"({"name":"","is_default":false})");
  EXPECT_EQ(serialize_printer_info({"a\"b\\c/d\te\x01\x7F\xC3\xA9", false}),
            "{\"name\":\"a\\\"b\\\\c/d\\te\\u0001\x7F\xC3\xA9\",\"is_default\":false}");
  EXPECT_EQ(serialize_printer_list({}), "[]");
  EXPECT_EQ(serialize_printer_list({{"A", false}, {"B", true}}),
            R"([{"name":"A","is_default":false},{"name":"B","is_default":true}])");
}

// A PrinterSystem stub whose list_printers returns the Result it was built with. The other calls
// are never reached by list_printers and answer a failure or an empty Status.
class CannedList final : public PrinterSystem {
 public:
  explicit CannedList(shell::Result<std::vector<PrinterInfo>> printers) : printers_(std::move(printers)) {}
  shell::Result<std::vector<PrinterInfo>> list_printers() override { return printers_; }
  shell::Result<ReceiptFolder> receipt_folder() override { return shell::fail("unused"); }
  shell::Status check_destination(std::string_view) override { return {}; }
  shell::Result<CopyOutcome> copy_raw(const std::filesystem::path&, const std::string&) override {
    return shell::fail("unused");
  }

 private:
  shell::Result<std::vector<PrinterInfo>> printers_;
};

// A failing system still yields a successful, empty list, and exactly one log record of "Failed to
// list printers: " plus the system's error. A successful list passes through unchanged, including
// names with commas or replacement bytes.
TEST(ListPrinters, PassesTheSystemsListOnAndAnswersNoneForAStuckPrintingSystem) {
  const std::vector<PrinterInfo> printers{{"Front,Desk", false}, {"Caf" + std::string(REPLACEMENT), true}};
  CannedList listed(printers);
  EXPECT_EQ(list_printers(listed), printers);

  std::vector<shell::log::Record> records;
  shell::log::set_sink([&](const shell::log::Record& r) { records.push_back(r); });
  CannedList stuck(shell::fail(no_answer_text(std::chrono::seconds(20))));
  const auto answer = list_printers(stuck);
  // The sink is cleared before any ASSERT can return early, because the lambda refers to the local
  // `records`.
  shell::log::set_sink({});
  ASSERT_TRUE(answer) << "the page's call never rejects";
  EXPECT_TRUE(answer->empty());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Failed to list printers: the printing system did not answer within 20 seconds");
  // Durations under a second are written in milliseconds rather than seconds.
  EXPECT_EQ(no_answer_text(std::chrono::milliseconds(300)), "the printing system did not answer within 300 ms");
}

}  // namespace
}  // namespace kelnir::commands::printer
