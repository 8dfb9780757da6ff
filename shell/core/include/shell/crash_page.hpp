#pragma once
// The page a window shows when its web content ended twice in a short time,
// instead of reloading it without end.
#include <string>
#include <string_view>

namespace shell {

// The HTML of that page: it says the page stopped and, when `retry_url` is
// not empty, links to it for another try.
std::string crash_page_html(std::string_view retry_url);

}  // namespace shell
