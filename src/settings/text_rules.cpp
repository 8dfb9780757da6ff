#include "settings/text_rules.hpp"

#include <array>

#include "settings/records.hpp"
#include "settings/store.hpp"

namespace kelnir::settings {
namespace {

// UTF-8 forms of the White_Space characters: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Each form begins with a lead byte, so a match at either end of valid UTF-8
// is always a whole character.
bool strip_one_front(std::string_view& text) {
  for (auto ws : WHITE_SPACE) {
    if (text.starts_with(ws)) {
      text.remove_prefix(ws.size());
      return true;
    }
  }
  return false;
}

bool strip_one_back(std::string_view& text) {
  for (auto ws : WHITE_SPACE) {
    if (text.ends_with(ws)) {
      text.remove_suffix(ws.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  while (strip_one_front(text)) {
  }
  while (strip_one_back(text)) {
  }
  return text;
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool has_http_scheme(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

std::string normalize_api_url(std::string_view url) {
  const auto result = strip_trailing_slashes(trim_unicode_white_space(url));
  if (result.empty() || result == LEGACY_API_URL) return std::string(DEFAULT_API_URL);
  return std::string(result);
}

}  // namespace kelnir::settings
