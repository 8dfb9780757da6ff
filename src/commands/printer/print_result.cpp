/*
 * Writes a PrintResult as compact JSON by hand, escaping the message through the shared JSON
 * string writer.
 */
#include "commands/printer/print_result.hpp"

#include "shell/json_text.hpp"

namespace kelnir::commands::printer {

std::string serialize_print_result(const PrintResult& result) {
  std::string out = "{\"success\":";
  out += result.success ? "true" : "false";
  out += ",\"message\":";
  shell::append_json_string(out, result.message);
  out += '}';
  return out;
}

}  // namespace kelnir::commands::printer
