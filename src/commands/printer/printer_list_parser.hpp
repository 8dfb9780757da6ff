#pragma once
// Reading the printer tool's comma-separated output: an empty line, a header
// line, then "computer,TRUE|FALSE,name" per printer. Fields are not quoted.
#include <optional>
#include <string_view>
#include <vector>

#include "commands/printer/printer_info.hpp"

namespace kelnir::commands::printer {

// The printers of the decoded output text, in output order. The first two
// lines are skipped by count; blank lines and lines with fewer than three
// fields are skipped.
std::vector<PrinterInfo> parse_printer_list(std::string_view text);
// One printer line, or nothing when it has fewer than three fields.
std::optional<PrinterInfo> parse_printer_line(std::string_view line);

}  // namespace kelnir::commands::printer
