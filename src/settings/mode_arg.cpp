/*
 * Turns the page's JSON mode argument into a DeploymentMode and builds the rejection texts when it
 * does not fit. deployment_mode_from_command_arg accepts a name string or a one-member object
 * whose value is null. Everything else is described through describe_json_value, which quotes
 * strings with quoted_for_message and prints floating values with plain_decimal.
 * quoted_for_message in turn walks the text one UTF-8 character at a time through next_code_point.
 */
#include "settings/mode_arg.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace kelnir::settings {
namespace {

// Characters that print as nothing: controls (C0, DEL, C1) and the common
// invisible format characters.
bool is_non_printing(char32_t cp) {
  // For example ESC (0x1B), the soft hyphen (0xAD) and the byte order mark (0xFEFF) all count, so
  // they are shown by code rather than as themselves.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0x61C || cp == 0x180E ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// Decodes one UTF-8 character at `i` (advancing it); a malformed byte comes
// back as itself so that it is shown escaped.
char32_t next_code_point(const std::string& text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4, and a
  // continuation or other byte gives 0.
  const std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
  // A bad lead byte, or a sequence cut off by the end of the text, consumes just that one byte.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return lead;
  }
  // Keeps the payload bits of the lead byte: for length 2 the mask is 0x1F, so "é" (C3 A9) starts
  // at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    // A byte that is not a continuation ends the sequence early; only the lead byte is consumed,
    // and the next call starts right after it.
    if ((next & 0xC0) != 0x80) {
      ++i;
      return lead;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  i += length;
  return cp;
}

// Text in double quotes with the escapes a reader of the message expects:
// \" \\ \t \r \n \0, other non-printing characters as \u{..}.
std::string quoted_for_message(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (is_non_printing(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          // Printing characters are copied as their original bytes, from start to i, not
          // re-encoded.
          out.append(text, start, i - start);
        }
    }
  }
  out += '"';
  return out;
}

// Shortest round-trip digits, written without an exponent and with at least
// one digit after the point ("1.5", "30.0", "0.0001").
std::string plain_decimal(double value) {
  // fmt's default form is the shortest text that reads back to the same double, and it may use an
  // exponent, e.g. "1e-05".
  std::string shortest = fmt::format("{}", value);
  const auto e = shortest.find('e');
  if (e == std::string::npos) {
    // Infinity and NaN come back as fmt writes them, without ".0".
    if (shortest.find('.') == std::string::npos && std::isfinite(value)) shortest += ".0";
    return shortest;
  }
  std::string mantissa = shortest.substr(0, e);
  // stoi accepts the sign, so "+20" and "-05" give 20 and -5.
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
  // point is where the decimal point falls in digits: 1e-05 has digits "1", int_len 1 and point
  // -4, giving "0.00001"; 1.5e+20 has digits "15" and point 21, giving "15", 19 zeros, then ".0".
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
  // Signed and unsigned integers print alike as "integer `n`"; discarded falls through to the
  // generic "value".
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", plain_decimal(value.get<double>()));
    case nlohmann::json::value_t::string:
      return "string " + quoted_for_message(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      break;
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
    // An empty object, or one with several members, is refused whatever names it holds.
    if (value.size() != 1) return shell::fail("invalid value: map, expected map with a single key");
    const auto member = value.items().begin();
    const auto mode = deployment_mode_variant_from_name(member.key());
    if (!mode) return shell::fail(unknown_variant_text(member.key()));
    // A known name with a non-null value is refused: {"lan_hub": 1} gives "invalid type: integer
    // `1`, expected unit".
    if (!member.value().is_null()) return shell::fail(invalid_type(member.value(), "unit"));
    return *mode;
  }
  // Numbers, booleans, null and arrays end here, e.g. 5 gives "invalid type: integer `5`, expected
  // string or map".
  return shell::fail(invalid_type(value, "string or map"));
}

}  // namespace kelnir::settings
