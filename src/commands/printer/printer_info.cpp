/*
 * Builds compact JSON text for printer entries by hand; the list writer joins the entry objects
 * inside brackets.
 */
#include "commands/printer/printer_info.hpp"

#include "shell/json_text.hpp"

namespace kelnir::commands::printer {

std::string serialize_printer_info(const PrinterInfo& info) {
  std::string out = "{\"name\":";
  shell::append_json_string(out, info.name);
  out += ",\"is_default\":";
  out += info.is_default ? "true" : "false";
  out += '}';
  return out;
}

std::string serialize_printer_list(const std::vector<PrinterInfo>& printers) {
  std::string out = "[";
  for (std::size_t i = 0; i < printers.size(); ++i) {
    // A comma goes only before later entries, so one printer gives [{...}] and none gives [].
    if (i > 0) out += ',';
    out += serialize_printer_info(printers[i]);
  }
  out += ']';
  return out;
}

}  // namespace kelnir::commands::printer
