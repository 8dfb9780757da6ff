/*
 * Builds the fixed HTML page shown after the page's process ended twice. The retry address is
 * escaped before it goes into the markup, and the link appears only when an address is given.
 */
#include "crash_page.hpp"

namespace shell::webview2 {
namespace {

// Replaces the five characters that could close an attribute or open a tag; for example a"b<c
// becomes a&quot;b&lt;c, so a retry address cannot break out of the href quotes.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string crash_page_html(std::string_view retry_url) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>The page stopped</title></head>"
      "<body style=\"font-family:sans-serif;padding:40px;background:#0f172a;color:#f8fafc\">"
      "<h1>The page stopped unexpectedly</h1>"
      "<p style=\"color:#94a3b8\">Its content process ended twice within a short time.</p>";
  if (!retry_url.empty()) {
    html += "<p><a style=\"color:#38bdf8\" href=\"";
    html += escape_html(retry_url);
    html += "\">Load the page again</a></p>";
  }
  html += "</body></html>";
  return html;
}

}  // namespace shell::webview2
