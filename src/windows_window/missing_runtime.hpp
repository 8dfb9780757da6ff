#pragma once
// What the program says when the WebView2 runtime it shows its window with
// is missing: a message box naming what to install, never a silent end.
#include <string>

namespace kelnir {

// The box's text, with the loader's own words (`detail`) last.
std::wstring missing_runtime_text(const std::string& detail);

// Shows the box; returns when the user has closed it.
void show_missing_runtime(const std::string& detail);

}  // namespace kelnir
