/*
 * Sets one colour, given as 0–255 channels, as both the web view's background and the window's CSS
 * background, so the two match before the page draws.
 */
#include "window_background.hpp"

#include <fmt/format.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk::detail {

void paint_first_frames(GtkWindow* window, WebKitWebView* view, Rgba color) {
  // GdkRGBA takes channels from 0 to 1, so each is divided by 255; for example, 128 becomes about
  // 0.502.
  const GdkRGBA rgba{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  // CSS rgba() takes the colour channels as 0–255 integers but alpha as 0–1, so only alpha is
  // scaled here: 255 becomes 1.
  const std::string rule =
      fmt::format("window {{ background-color: rgba({},{},{},{}); }}", color.r, color.g, color.b, color.a / 255.0);
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace shell::gtk::detail
