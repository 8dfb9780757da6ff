#pragma once
// The argument of `print_receipt`: the receipt's bytes as text and the copy
// destination, read from the page's JSON object or array form.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "shell/result.hpp"

namespace kelnir::commands::printer {

inline constexpr std::string_view DEFAULT_PRINTER_DESTINATION = "LPT1";

struct PrintReceiptPayload {
  std::string content;                      // written out as its UTF-8 bytes
  std::optional<std::string> printer_name;  // absent: DEFAULT_PRINTER_DESTINATION

  bool operator==(const PrintReceiptPayload&) const = default;
};

// Object form: `content` (required string), `printer_name` (string or null);
// other members are passed over. The error is the bare reason.
shell::Result<PrintReceiptPayload> print_receipt_payload_from_value(const nlohmann::json& object);
// Array form: [content, printer_name-or-null], exactly two elements.
shell::Result<PrintReceiptPayload> print_receipt_payload_from_array(const nlohmann::json& array);
// Either form by the kind of `value`; any other kind is refused.
shell::Result<PrintReceiptPayload> print_receipt_payload_from_json(const nlohmann::json& value);

}  // namespace kelnir::commands::printer
