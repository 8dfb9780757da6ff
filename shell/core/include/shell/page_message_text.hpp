#pragma once
// A page message's text as every back end's bridge reads it: bounded in size
// and nesting before the JSON parser sees it, and the bridge's secret
// compared without a timing difference.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"

namespace shell {

// Limits on a page message's text, checked before it is parsed.
inline constexpr std::size_t kMaxPageMessageBytes = 64u << 20;
inline constexpr std::size_t kMaxPageMessageDepth = 128;

// The message's JSON, or "page message is too large", "page message is
// nested too deeply" or "page message is not JSON".
Result<nlohmann::json> parse_page_message_text(std::string_view text);

// Equal texts, in a time that depends only on their lengths.
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace shell
