/*
 * Turns the printer tool's output into PrinterInfo entries. The list reader splits the text into
 * lines, drops the header and blank lines, and hands each remaining line to the line reader, which
 * splits it at the first two commas.
 */
#include "commands/printer/printer_list_parser.hpp"

#include "commands/printer/printer_text.hpp"

namespace kelnir::commands::printer {
namespace {

constexpr std::size_t HEADER_LINES = 2;

// ASCII-only case folding: "TRUE" and "True" match, and anything else, such as "yes", reads as not
// default.
bool equals_true_ignoring_case(std::string_view field) {
  constexpr std::string_view word = "true";
  if (field.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = field[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<PrinterInfo> parse_printer_line(std::string_view line) {
  std::string_view fields[3];
  std::size_t count = 0;
  std::size_t start = 0;
  // At most three fields are cut; the third keeps everything after the second comma, so
  // "pc,TRUE,a,b" gives the name "a,b".
  while (count < 3) {
    const std::size_t comma = line.find(',', start);
    fields[count++] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count < 3) return std::nullopt;
  return PrinterInfo{
      .name = std::string(trim_white_space(fields[2])),
      .is_default = equals_true_ignoring_case(trim_white_space(fields[1])),
  };
}

std::vector<PrinterInfo> parse_printer_list(std::string_view text) {
  std::vector<PrinterInfo> printers;
  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    // A carriage return before the line feed is dropped, so CR LF line ends parse the same as LF
    // ones.
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = feed == std::string_view::npos ? text.size() : feed + 1;

    // Header lines are counted even when blank, so the first two lines are skipped whatever they
    // hold.
    if (line_number++ < HEADER_LINES) continue;
    if (trim_white_space(line).empty()) continue;
    if (auto printer = parse_printer_line(line)) printers.push_back(std::move(*printer));
  }
  return printers;
}

}  // namespace kelnir::commands::printer
