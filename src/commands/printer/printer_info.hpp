#pragma once
// One entry of the printer list and the JSON writers of the list.
#include <string>
#include <vector>

namespace kelnir::commands::printer {

struct PrinterInfo {
  std::string name;  // trimmed; may be empty
  bool is_default = false;

  bool operator==(const PrinterInfo&) const = default;
};

// {"name":"...","is_default":true|false}, compact.
std::string serialize_printer_info(const PrinterInfo& info);
// [obj,obj,...] compact; "[]" for no printers.
std::string serialize_printer_list(const std::vector<PrinterInfo>& printers);

}  // namespace kelnir::commands::printer
