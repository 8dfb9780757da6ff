#pragma once
// The page a window shows when its web content ended twice in a short time.
#include <string>
#include <string_view>

namespace shell::gtk {

// A data: address of a small HTML page that says the page stopped and, when
// `retry_url` is not empty, links to it for another try.
std::string crash_page_address(std::string_view retry_url);

}  // namespace shell::gtk
