#include "message_box.hpp"

#include <algorithm>
#include <utility>

#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk::detail {
namespace {

// The text wraps at about this many characters a line ...
constexpr int kLineChars = 72;
// ... and scrolls past this share of the screen's height.
constexpr int kTextShareOfScreen = 2;  // half
constexpr int kFallbackTextHeight = 360;
// A text longer than this fills the widest line there is.
constexpr std::size_t kMeasuredBytes = 2048;
// Room the box keeps beside its text (borders, margins) within the screen.
constexpr int kBoxMargin = 96;

GdkRectangle screen_area() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

int text_height_limit(const GdkRectangle& screen) {
  if (screen.height <= 0) return kFallbackTextHeight;
  return std::max(120, screen.height / kTextShareOfScreen);
}

// As wide as the text's longest line, at most about kLineChars characters of
// its font and never wider than the screen. A longer text fills that width
// anyway, so only a short one is measured (an unwrapped layout of the
// longest text costs a good part of the main loop's budget).
int text_width(GtkWidget* view, const std::string& message, const GdkRectangle& screen) {
  PangoContext* pango = gtk_widget_get_pango_context(view);
  PangoFontMetrics* metrics = pango_context_get_metrics(pango, pango_context_get_font_description(pango), nullptr);
  const int char_width = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(metrics));
  pango_font_metrics_unref(metrics);
  int width = std::max(1, char_width) * kLineChars;
  if (screen.width > 0) width = std::min(width, std::max(120, screen.width - kBoxMargin));
  if (message.size() > kMeasuredBytes) return width;
  auto layout = GObjectPtr<PangoLayout>::adopt(gtk_widget_create_pango_layout(view, nullptr));
  pango_layout_set_text(layout.get(), message.data(), static_cast<int>(message.size()));
  int text_width = 0;
  pango_layout_get_pixel_size(layout.get(), &text_width, nullptr);
  return std::min(width, text_width + 1);
}

// Long words (addresses, paths) break too, so no line runs off the screen.
void wrap_label(GtkWidget* widget, gpointer) {
  if (!GTK_IS_LABEL(widget)) return;
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), kLineChars);
}

// The text as a read-only text view rather than a label: a wrapped label lays
// out its whole text several times over, at once, to find its size (the
// largest text took most of a second on the main loop), where a text view
// lays out what is on screen and the rest in short idle steps.
GtkWidget* text_view(const std::string& message) {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), message.c_str(),
                           static_cast<int>(message.size()));
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  // Keyboard focus stays on the buttons, so Enter still answers the box.
  gtk_widget_set_can_focus(view, FALSE);
  // It reads as the box's text, not as a field to type in.
  auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "textview, textview text { background-color: transparent; }", -1,
                                  nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(view), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return view;
}

}  // namespace

GtkWidget* build_message_box(const MessageDialogSpec& spec) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (spec.kind == DialogKind::warning) type = GTK_MESSAGE_WARNING;
  if (spec.kind == DialogKind::error) type = GTK_MESSAGE_ERROR;
  const bool own_labels = spec.buttons == DialogButtons::ok_cancel && (spec.ok_label || spec.cancel_label);
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  if (spec.buttons == DialogButtons::ok_cancel) buttons = GTK_BUTTONS_OK_CANCEL;
  if (spec.buttons == DialogButtons::yes_no) buttons = GTK_BUTTONS_YES_NO;
  if (own_labels) buttons = GTK_BUTTONS_NONE;
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", spec.title.c_str());
  if (own_labels) {
    gtk_dialog_add_button(GTK_DIALOG(d), spec.cancel_label.value_or("_Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), spec.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  }
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d));
  gtk_container_foreach(GTK_CONTAINER(area), wrap_label, nullptr);
  // The text goes below the title in a scrolled area of its own instead of
  // the box's secondary label, which grows with the text without a bound.
  GtkWidget* text = text_view(spec.message);
  const GdkRectangle screen = screen_area();
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), text_height_limit(screen));
  gtk_container_add(GTK_CONTAINER(scroller), text);
  gtk_box_pack_start(GTK_BOX(area), scroller, TRUE, TRUE, 0);
  // Measured in the box, whose style gives the text its font. The width goes
  // on the text itself: a wrapped text asks for next to no width, and a
  // scroller that never scrolls sideways takes its child's.
  gtk_widget_set_size_request(text, text_width(text, spec.message, screen), -1);
  gtk_widget_show_all(scroller);
  gtk_window_set_title(GTK_WINDOW(d), spec.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  return d;
}

bool confirming_response(int response) { return response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES; }

BoxAnswer::~BoxAnswer() { settle(fail("the message box could not be shown")); }

void BoxAnswer::settle(Result<bool> answer) {
  Backend::DialogAnswered answered;
  {
    std::lock_guard lock(mutex_);
    answered = std::exchange(answered_, nullptr);
  }
  if (answered) answered(std::move(answer));
}

void show_message_box(const MessageDialogSpec& spec, std::shared_ptr<BoxAnswer> answer) {
  GtkWidget* d = build_message_box(spec);
  // GLib owns the closure's data; the copy of the shared answer ends with it.
  auto* holder = new std::shared_ptr<BoxAnswer>(std::move(answer));
  g_signal_connect_data(
      d, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
        (*static_cast<std::shared_ptr<BoxAnswer>*>(data))->settle(confirming_response(response));
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      holder,
      +[](gpointer data, GClosure*) {
        auto* p = static_cast<std::shared_ptr<BoxAnswer>*>(data);
        (*p)->settle(false);  // closed without a response counts as "no"
        delete p;
      },
      GConnectFlags{});
  gtk_widget_show(d);
}

}  // namespace shell::gtk::detail
