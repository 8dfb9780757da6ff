#pragma once
// The three error pages the main window shows when the local server fails,
// each a whole HTML document in a data: address with one `{}` placeholder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/html_text.hpp"

namespace kelnir::sidecar {

inline constexpr std::string_view SPAWN_FAILED_PAGE =
    "data:text/html,<html><body style='font-family:sans-serif;padding:40px;background:%230f172a;color:%23f8fafc'>"
    "<h1>Failed to start Kelnir</h1><p style='color:%2394a3b8'>Could not start the application server.</p>"
    "<pre style='color:%23ef4444;font-size:12px;white-space:pre-wrap'>{}</pre></body></html>";

inline constexpr std::string_view NOT_READY_PAGE =
    "data:text/html,<html><body style='font-family:sans-serif;padding:40px;background:%230f172a;color:%23f8fafc'>"
    "<h1>Failed to start Kelnir</h1><p style='color:%2394a3b8'>The application server did not respond in time.</p>"
    "<pre style='color:%23ef4444;font-size:12px;white-space:pre-wrap'>{}</pre></body></html>";

inline constexpr std::string_view SERVER_STOPPED_PAGE =
    "data:text/html,<html><body style='font-family:sans-serif;padding:40px;background:%230f172a;color:%23f8fafc'>"
    "<h1>Kelnir stopped unexpectedly</h1><p style='color:%2394a3b8'>The local application server exited after "
    "startup.</p>"
    "<p style='color:%23ef4444;font-size:12px'>Status: {}</p>"
    "<p style='color:%2394a3b8;font-size:12px'>Check sidecar-stderr.log for details.</p></body></html>";

// The pages' HTML escaper is the program-wide one.
using shell::escape_html;

// The template with its placeholder replaced by the HTML-escaped page text in
// which % # tab LF CR are percent-encoded.
std::string error_page_address(std::string_view page_template, std::string_view page_text);

// The same page with lines of its own below the template's text, escaped and
// encoded as the page text: where the user can look next (the log folder,
// the file or folder the failure concerns).
std::string error_page_address(std::string_view page_template, std::string_view page_text,
                               const std::vector<std::string>& notes);

// The lines below an error page's text: the path the failure concerns, then
// the log folder, each only when known.
std::vector<std::string> error_page_notes(const std::optional<std::filesystem::path>& concerned,
                                          const std::optional<std::filesystem::path>& log_folder);

}  // namespace kelnir::sidecar
