/*
 * Builds the HTML page shown after a page's content process ends twice in a short time, with an
 * optional link to reload it.
 */
#include "shell/crash_page.hpp"

#include "shell/html_text.hpp"

namespace shell {

std::string crash_page_html(std::string_view retry_url) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>The page stopped</title></head>"
      "<body style=\"font-family:sans-serif;padding:40px;background:#0f172a;color:#f8fafc\">"
      "<h1>The page stopped unexpectedly</h1>"
      "<p style=\"color:#94a3b8\">Its content process ended twice within a short time.</p>";
  if (!retry_url.empty()) {
    html += "<p><a style=\"color:#38bdf8\" href=\"";
    // The URL is escaped because it goes inside an attribute value; an empty URL leaves out the
    // link paragraph entirely.
    html += escape_html(retry_url);
    html += "\">Load the page again</a></p>";
  }
  html += "</body></html>";
  return html;
}

}  // namespace shell
