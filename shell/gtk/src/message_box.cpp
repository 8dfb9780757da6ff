#include "message_box.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/boundary_guard.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/x_error_trap.hpp"
#include "user_data.hpp"

namespace shell::gtk::detail {
namespace {

// The text wraps at about this many characters a line ...
constexpr int kLineChars = 72;
// ... and scrolls past this share of the screen's height.
constexpr int kTextShareOfScreen = 2;  // half
constexpr int kFallbackTextHeight = 360;
// The part of a text measured for the box's size (see text_room).
constexpr std::size_t kMeasuredBytes = 4096;
// Room the box keeps beside its text (borders, margins) within the screen.
constexpr int kBoxMargin = 96;
// The longest paragraph the text view gets (see shown_paragraphs).
constexpr std::size_t kParagraphBytes = 1024;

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

// How much room the text takes: as wide as its longest line, at most about
// kLineChars characters of its font and never wider than the screen; as high
// as its wrapped lines, up to the scrolling limit. Only the text's first
// kMeasuredBytes are laid out: when the text is longer, they fill that width
// and that height already.
struct TextRoom {
  int width = 0;
  int height = 0;
};

TextRoom text_room(GtkWidget* view, std::string_view text, const GdkRectangle& screen) {
  PangoContext* pango = gtk_widget_get_pango_context(view);
  PangoFontMetrics* metrics = pango_context_get_metrics(pango, pango_context_get_font_description(pango), nullptr);
  const int char_width = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(metrics));
  pango_font_metrics_unref(metrics);
  TextRoom room{std::max(1, char_width) * kLineChars, text_height_limit(screen)};
  if (screen.width > 0) room.width = std::min(room.width, std::max(120, screen.width - kBoxMargin));
  const bool whole = text.size() <= kMeasuredBytes;
  const char* end = text.data() + text.size();
  if (!whole) end = g_utf8_find_prev_char(text.data(), text.data() + kMeasuredBytes + 1);
  auto layout = GObjectPtr<PangoLayout>::adopt(gtk_widget_create_pango_layout(view, nullptr));
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(end - text.data()));
  int width = 0, height = 0;
  if (whole) {
    pango_layout_get_pixel_size(layout.get(), &width, nullptr);
    room.width = std::min(room.width, width + 1);
  }
  pango_layout_set_width(layout.get(), room.width * PANGO_SCALE);
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_get_pixel_size(layout.get(), nullptr, &height);
  room.height = std::min(room.height, height);
  return room;
}

// The text as the view shows it: a paragraph longer than kParagraphBytes
// goes on in a new paragraph. A text view lays each paragraph out whole in
// one turn of the main loop, and one of 16 KiB without a blank took over
// 50 ms just to shape; short ones are laid out a few at a time over later
// turns. A break goes after the paragraph's last blank in the bound where
// there is one, so words stay whole, else between two characters. `text` is
// valid UTF-8.
std::string shown_paragraphs(std::string_view text) {
  std::string shown;
  shown.reserve(text.size() + text.size() / kParagraphBytes + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());  // the paragraph's own text
    while (end - start > kParagraphBytes) {
      std::size_t cut = start + kParagraphBytes;
      while ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
      const std::size_t blank = text.find_last_of(" \t", cut - 1);
      if (blank != std::string_view::npos && blank >= start + kParagraphBytes / 2) cut = blank + 1;
      shown.append(text.substr(start, cut - start)).push_back('\n');
      start = cut;
    }
    end = std::min(end + 1, text.size());  // and its line break
    shown.append(text.substr(start, end - start));
    start = end;
  }
  return shown;
}

// Long words (addresses, paths) break too, so no line runs off the screen.
void wrap_label(GtkWidget* widget, gpointer) {
  if (!GTK_IS_LABEL(widget)) return;
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), kLineChars);
  // A fixed width: a wrapped label of a long unbroken title otherwise lays
  // itself out at width after width to find its natural one.
  gtk_label_set_width_chars(GTK_LABEL(widget), kLineChars);
}

// The text as a read-only text view rather than a label: a wrapped label lays
// out its whole text several times over, at once, to find its size (the
// largest text took most of a second on the main loop).
GtkWidget* text_view() {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  // Keyboard focus stays on the buttons, so Enter still answers the box.
  gtk_widget_set_can_focus(view, FALSE);
  // It reads as the box's text, not as a field to type in.
  auto css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "textview, textview text { background-color: transparent; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(view), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return view;
}

// The text goes into the view once the box is on screen. A text view lays
// out a paragraph whole, and showing it lays out its first paragraph twice
// (for its size, then for the cursor); a view that gets its text once shown
// does each in a main-loop turn of its own.
void on_box_shown(GtkWidget*, gpointer data) {
  auto* shown = static_cast<GtkWidget*>(data);
  auto* pending = static_cast<const char*>(g_object_get_data(G_OBJECT(shown), "pending-text"));
  if (!pending) return;
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(shown)), pending, -1);
  g_object_set_data(G_OBJECT(shown), "pending-text", nullptr);
}

void fill_once_shown(GtkWidget* box, GtkWidget* view, GCharPtr text) {
  g_object_set_data_full(G_OBJECT(view), "pending-text", text.release(), g_free);
  g_signal_connect_object(box, "show", G_CALLBACK(shell::guarded<on_box_shown>), view, G_CONNECT_AFTER);
}

// GLib owns the closure's data, a copy of the shared answer; a box closed
// without a response counts as "no".
struct AnswerHolder {
  explicit AnswerHolder(std::shared_ptr<BoxAnswer> held) : answer(std::move(held)) {}
  AnswerHolder(const AnswerHolder&) = delete;
  AnswerHolder& operator=(const AnswerHolder&) = delete;
  ~AnswerHolder() {
    shell::guard_boundary("message box without a response", [this] { answer->settle(false); });
  }

  std::shared_ptr<BoxAnswer> answer;
};

void on_box_response(GtkDialog* dialog, int response, gpointer data) {
  static_cast<AnswerHolder*>(data)->answer->settle(confirming_response(response));
  gtk_widget_destroy(GTK_WIDGET(dialog));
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
  GtkWidget* d =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", spec.title.c_str());
  if (own_labels) {
    gtk_dialog_add_button(GTK_DIALOG(d), spec.cancel_label.value_or("_Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), spec.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  }
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d));
  gtk_container_foreach(GTK_CONTAINER(area), wrap_label, nullptr);
  // The text goes below the title in a scrolled area of its own instead of
  // the box's secondary label, which grows with the text without a bound.
  GtkWidget* text = text_view();
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), text);
  gtk_box_pack_start(GTK_BOX(area), scroller, TRUE, TRUE, 0);
  // Measured in the box, whose style gives the text its font. The width goes
  // on the text itself (a wrapped text asks for next to no width, and a
  // scroller that never scrolls sideways takes its child's); the height on
  // the scroller, so the box has its size before the text is in.
  const GdkRectangle screen = screen_area();
  // Odd bytes and NULs show as replacement characters: nothing after them is lost.
  GCharPtr valid(g_utf8_make_valid(spec.message.data(), static_cast<gssize>(spec.message.size())));
  const std::string paragraphs = shown_paragraphs(valid.get());
  GCharPtr shown(g_strndup(paragraphs.data(), paragraphs.size()));
  const TextRoom room = text_room(text, paragraphs, screen);
  gtk_widget_set_size_request(text, room.width, -1);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), room.height);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), text_height_limit(screen));
  fill_once_shown(d, text, std::move(shown));
  gtk_widget_show_all(scroller);
  XErrorTrap trap;  // the box's requests are the program's: an X error fails them, never the program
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
  g_signal_connect_data(d, "response", G_CALLBACK(shell::guarded<on_box_response>),
                        hand_to_glib(std::make_unique<AnswerHolder>(std::move(answer))),
                        destroy_closure_data<AnswerHolder>, GConnectFlags{});
  gtk_widget_show(d);
}

}  // namespace shell::gtk::detail
