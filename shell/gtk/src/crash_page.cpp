#include "shell/gtk/crash_page.hpp"

#include <glib.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk {

std::string crash_page_address(std::string_view retry_url) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>The page stopped</title></head>"
      "<body style=\"font-family:sans-serif;padding:40px;background:#0f172a;color:#f8fafc\">"
      "<h1>The page stopped unexpectedly</h1>"
      "<p style=\"color:#94a3b8\">Its content process ended twice within a short time.</p>";
  if (!retry_url.empty()) {
    GCharPtr href(g_markup_escape_text(retry_url.data(), static_cast<gssize>(retry_url.size())));
    html += "<p><a style=\"color:#38bdf8\" href=\"";
    html += href.get();
    html += "\">Load the page again</a></p>";
  }
  html += "</body></html>";
  GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(html.data()), html.size()));
  return std::string("data:text/html;charset=utf-8;base64,") + encoded.get();
}

}  // namespace shell::gtk
