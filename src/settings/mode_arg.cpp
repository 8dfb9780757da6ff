#include "settings/mode_arg.hpp"

#include <fmt/format.h>

#include <cmath>


namespace kelnir::settings {
namespace {

// Text in double quotes with the escapes a reader of the message expects:
// \" \\ \t \r \n \0, other control characters as \u{..}.
std::string quoted_for_message(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Shortest round-trip digits, written without an exponent and with at least
// one digit after the point ("1.5", "30.0", "0.0001").
std::string plain_decimal(double value) {
  std::string shortest = fmt::format("{}", value);
  const auto e = shortest.find('e');
  if (e == std::string::npos) {
    if (shortest.find('.') == std::string::npos && std::isfinite(value)) shortest += ".0";
    return shortest;
  }
  std::string mantissa = shortest.substr(0, e);
  const int exponent = std::stoi(shortest.substr(e + 1));
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  const auto dot = mantissa.find('.');
  std::string digits = mantissa;
  int int_len = static_cast<int>(mantissa.size());
  if (dot != std::string::npos) {
    digits.erase(dot, 1);
    int_len = static_cast<int>(dot);
  }
  const int point = int_len + exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", plain_decimal(value.get<double>()));
    case nlohmann::json::value_t::string: return "string " + quoted_for_message(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  return "value";
}

shell::Result<DeploymentMode> deployment_mode_from_command_arg(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (auto mode = deployment_mode_variant_from_name(name)) return *mode;
    return shell::fail(unknown_variant_text(name));
  }
  if (value.is_object()) {
    if (value.size() != 1) return shell::fail("invalid value: map, expected map with a single key");
    const auto member = value.items().begin();
    const auto mode = deployment_mode_variant_from_name(member.key());
    if (!mode) return shell::fail(unknown_variant_text(member.key()));
    if (!member.value().is_null()) return shell::fail(invalid_type(member.value(), "unit"));
    return *mode;
  }
  return shell::fail(invalid_type(value, "string or map"));
}

}  // namespace kelnir::settings
