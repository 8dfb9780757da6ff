/*
 * Decodes the print_receipt argument from JSON, choosing the object or array reader by the value's
 * kind. Each reader fills a PrintReceiptPayload field by field and stops at the first bad value.
 * The error text names the value's JSON kind and what was expected.
 */
#include "commands/printer/print_receipt_payload.hpp"

#include <fmt/format.h>

#include "settings/mode_arg.hpp"

namespace kelnir::commands::printer {
namespace {

constexpr std::string_view EXPECT_PAYLOAD = "struct PrintReceiptPayload";
constexpr std::string_view EXPECT_TWO = "struct PrintReceiptPayload with 2 elements";

// Example: a number where a string belongs gives "invalid type: ", the settings description of
// that number, then ", expected a string".
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", settings::describe_json_value(value), expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

shell::Result<std::string> content_from(const nlohmann::json& value) {
  if (!value.is_string()) return shell::fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

shell::Result<std::optional<std::string>> printer_name_from(const nlohmann::json& value) {
  // A null printer name is accepted and leaves the name absent, the same as omitting the field.
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return shell::fail(invalid_type(value, "a string"));
  return std::optional<std::string>{value.get<std::string>()};
}

}  // namespace

shell::Result<PrintReceiptPayload> print_receipt_payload_from_value(const nlohmann::json& object) {
  PrintReceiptPayload payload;
  const auto content = object.find("content");
  const bool has_content = content != object.end();
  if (has_content) {
    auto text = content_from(*content);
    if (!text) return shell::fail(std::move(text.error()));
    payload.content = std::move(*text);
  }
  if (const auto name = object.find("printer_name"); name != object.end()) {
    auto destination = printer_name_from(*name);
    if (!destination) return shell::fail(std::move(destination.error()));
    payload.printer_name = std::move(*destination);
  }
  // The missing-content check comes after both fields are read, so a bad printer_name is reported
  // even when content is also missing.
  if (!has_content) return shell::fail("missing field `content`");
  return payload;
}

shell::Result<PrintReceiptPayload> print_receipt_payload_from_array(const nlohmann::json& array) {
  if (array.empty()) return shell::fail(invalid_length(0, EXPECT_TWO));
  PrintReceiptPayload payload;
  // Elements are checked in order: [5] reports content's type error rather than the short length,
  // while ["x"] reports invalid length 1.
  auto text = content_from(array[0]);
  if (!text) return shell::fail(std::move(text.error()));
  payload.content = std::move(*text);
  if (array.size() == 1) return shell::fail(invalid_length(1, EXPECT_TWO));
  auto destination = printer_name_from(array[1]);
  if (!destination) return shell::fail(std::move(destination.error()));
  payload.printer_name = std::move(*destination);
  // Extra elements are checked last, after both values are valid: ["x", null, 1] gives invalid
  // length 3, expected fewer elements in array.
  if (array.size() > 2) return shell::fail(invalid_length(array.size(), "fewer elements in array"));
  return payload;
}

shell::Result<PrintReceiptPayload> print_receipt_payload_from_json(const nlohmann::json& value) {
  if (value.is_object()) return print_receipt_payload_from_value(value);
  if (value.is_array()) return print_receipt_payload_from_array(value);
  return shell::fail(invalid_type(value, EXPECT_PAYLOAD));
}

}  // namespace kelnir::commands::printer
