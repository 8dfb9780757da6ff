/*
 * Text rules behind stored API addresses: normalize_api_url trims, strips slashes and maps empty
 * or legacy results to the default.
 */
#include "settings/text_rules.hpp"

#include "settings/records.hpp"
#include "settings/store.hpp"

namespace kelnir::settings {
std::string_view strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool has_http_scheme(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

std::string normalize_api_url(std::string_view url) {
  const auto result = strip_trailing_slashes(trim_unicode_white_space(url));
  // Example: "/ " trims to "/", strips to "" and becomes DEFAULT_API_URL.
  if (result.empty() || result == LEGACY_API_URL) return std::string(DEFAULT_API_URL);
  return std::string(result);
}

}  // namespace kelnir::settings
