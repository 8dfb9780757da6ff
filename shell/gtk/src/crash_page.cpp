/*
 * Turns the crash page HTML built for a retry address into a base64 data: URL that a view can load
 * with no file or server.
 */
#include "shell/gtk/crash_page.hpp"

#include <glib.h>

#include "shell/crash_page.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk {

std::string crash_page_address(std::string_view retry_url) {
  const std::string html = crash_page_html(retry_url);
  GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(html.data()), html.size()));
  return std::string("data:text/html;charset=utf-8;base64,") + encoded.get();
}

}  // namespace shell::gtk
