#pragma once
// The page shown when the page's process ended twice in a short time,
// instead of reloading it without end.
#include <string>
#include <string_view>

namespace shell::webview2 {

// The HTML of that page, with a link to `retry_url` when there is one.
std::string crash_page_html(std::string_view retry_url);

}  // namespace shell::webview2
