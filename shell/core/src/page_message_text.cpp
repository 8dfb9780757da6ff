/*
 * Turns a page message's text into JSON once it passes checks on size and nesting depth, and
 * compares secret strings.
 */
#include "shell/page_message_text.hpp"

namespace shell {

Result<nlohmann::json> parse_page_message_text(std::string_view text) {
  if (text.size() > kMaxPageMessageBytes) return fail("page message is too large");
  // Nesting is counted outside strings before the parser sees the text: the
  // parser recurses once per level.
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxPageMessageDepth) return fail("page message is nested too deeply");
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail("page message is not JSON");
  return value;
}

bool secrets_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Every byte is examined rather than stopping at the first difference, so equal-length inputs
  // always take the same number of steps.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace shell
