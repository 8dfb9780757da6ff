#include "message_box.hpp"

#include <algorithm>
#include <utility>

namespace shell::gtk::detail {
namespace {

// The text wraps at about this many characters a line ...
constexpr int kLineChars = 72;
// ... and scrolls past this share of the screen's height.
constexpr int kTextShareOfScreen = 2;  // half
constexpr int kFallbackTextHeight = 360;

int text_height_limit() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return kFallbackTextHeight;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return std::max(120, area.height / kTextShareOfScreen);
}

// Long words (addresses, paths) break too, so no line runs off the screen.
void wrap_label(GtkWidget* widget, gpointer) {
  if (!GTK_IS_LABEL(widget)) return;
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), kLineChars);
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
  GtkWidget* text = gtk_label_new(spec.message.c_str());
  wrap_label(text, nullptr);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_label_set_yalign(GTK_LABEL(text), 0);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), text_height_limit());
  gtk_container_add(GTK_CONTAINER(scroller), text);
  gtk_box_pack_start(GTK_BOX(area), scroller, TRUE, TRUE, 0);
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
