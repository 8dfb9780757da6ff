// Message boxes asked for by a waiting thread, and notifications without a
// notification service.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <future>

#include "support.hpp"
#include "support/message_box_text.hpp"

namespace {

using namespace std::chrono_literals;

// Returns a visible message box among the toplevel windows, or nullptr if none shows. When several
// show, the last one in the list wins. The list is freed with g_list_free alone because it does
// not own the windows.
GtkDialog* open_message_dialog() {
  GtkDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_DIALOG(l->data);
  g_list_free(all);
  return found;
}

// Each case asks for a box from a second thread, waits for it to appear, acts as the user, and
// then collects the single result that the waiting call returns.
TEST(MessageDialog, WaitingThreadGetsTheUsersAnswerOnce) {
  struct Case {
    shell::DialogButtons buttons;
    std::function<void(GtkDialog*)> user;
    bool expected;
  };
  // OK and Yes answer true, No answers false, and closing the window without a button also answers
  // false.
  const std::vector<Case> cases = {
      {shell::DialogButtons::ok, [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_OK); }, true},
      {shell::DialogButtons::yes_no, [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_YES); }, true},
      {shell::DialogButtons::yes_no, [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_NO); }, false},
      {shell::DialogButtons::ok_cancel, [](GtkDialog* d) { gtk_window_close(GTK_WINDOW(d)); }, false},
  };
  // Filled inside the running app and checked only after run_app returns. An ASSERT inside the
  // lambda leaves only the lambda, so the size check at the end catches a case that stopped early.
  std::vector<shell::Result<bool>> answers;
  shell::AppBuilder builder;
  auto code =
      test_support::run_app(builder, test_support::make_context("test.dialog", {}, ""), [&](shell::AppHandle& app) {
        for (const auto& c : cases) {
          shell::MessageDialogSpec spec{"Update check failed", "Could not check for updates.", shell::DialogKind::error,
                                        c.buttons};
          // std::launch::async puts message_dialog on its own thread, so the box is asked for
          // while the test goes on driving it. spec is captured by value so that thread holds its
          // own copy.
          auto answer = std::async(std::launch::async, [&app, spec] { return app.backend().message_dialog(spec); });
          ASSERT_TRUE(test_support::wait_until([] { return open_message_dialog() != nullptr; }, 10s));
          GtkDialog* dialog = open_message_dialog();
          EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Update check failed");
          c.user(dialog);
          // The wait's result is not checked here; the ASSERT below turns a timeout into a
          // failure.
          test_support::wait_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s);
          ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
          // get() may be called only once on a std::future, so each case yields exactly one
          // answer.
          answers.push_back(answer.get());
          // Waits for the box to go, so the next case's open_message_dialog cannot pick up the one
          // just answered.
          test_support::wait_until([] { return open_message_dialog() == nullptr; }, 5s);
        }
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(answers[i].has_value()) << i << ": " << answers[i].error();
    EXPECT_EQ(*answers[i], cases[i].expected) << i;
  }
}

// Every button of the box lies on the screen: long lines wrap (even without
// spaces) and a long text scrolls; the whole text is there to read, in lines
// of a readable length.
TEST(MessageDialog, EveryButtonStaysOnTheScreen) {
  // Lines of 400 'w' plus a newline take 401 bytes each and are added while the total stays within
  // 16384: 40 lines, 16040 bytes, none with a space to wrap at.
  std::string long_lines, prompt = "A new version is available.\n\nRelease notes:\n";
  while (long_lines.size() + 401 <= 16 * 1024) long_lines += std::string(400, 'w') + "\n";
  // The update prompt ends in 20 lines of 200 'n' each.
  for (int i = 0; i < 20; ++i) prompt += std::string(200, 'n') + "\n";
  struct Case {
    std::string name;
    shell::MessageDialogSpec spec;
    std::size_t buttons;
    std::string shown;  // the text as shown, when it differs from the one given
  };
  // An OK/Cancel box whose buttons carry their own labels, so two buttons must fit.
  shell::MessageDialogSpec install{"Update available", prompt, shell::DialogKind::info,
                                   shell::DialogButtons::ok_cancel};
  install.ok_label = "Install now";
  install.cancel_label = "Later";
  const std::vector<Case> cases = {
      {"16 KiB of 400-character lines", {"Notes", long_lines, shell::DialogKind::info, shell::DialogButtons::ok}, 1},
      {"the update prompt with 200-character lines", install, 2},
      {"a text with a NUL and a stray byte",
       {"Notes", std::string("before\0after \xff", 14) + std::string(100, 'w'), shell::DialogKind::info,
        shell::DialogButtons::ok},
       1,
       "before\uFFFDafter \uFFFD" + std::string(100, 'w')},
  };
  // What one box showed, gathered while it is open and compared after the app ends.
  struct Seen {
    std::size_t buttons = 0;
    std::vector<std::string> off_screen;
    std::string text;
    int text_width = 0, readable_width = 0;
  };
  std::vector<Seen> seen;
  shell::AppBuilder builder;
  auto code = test_support::run_app(
      builder, test_support::make_context("test.dialog.layout", {}, ""), [&](shell::AppHandle& app) {
        for (const auto& c : cases) {
          Seen s;
          // The answer is ignored; the box is closed below with Cancel.
          app.backend().show_message_dialog(c.spec, [](shell::Result<bool>) {});
          ASSERT_TRUE(test_support::wait_until([] { return open_message_dialog() != nullptr; }, 10s));
          GtkDialog* dialog = open_message_dialog();
          test_support::wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }, 5s);
          // Button positions are read only after this pause, once the window has its final place
          // on the screen.
          test_support::pump_for(300ms);  // the window manager places it
          GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(dialog));
          GdkRectangle screen{};
          // The work area of the monitor holding the dialog, which leaves out space the desktop
          // reserves.
          gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window), &screen);
          int x = 0, y = 0;
          gdk_window_get_origin(window, &x, &y);
          // Responses without a button, or with a hidden one, are skipped, so s.buttons counts
          // only the buttons a user can see.
          for (int response : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_YES, GTK_RESPONSE_NO}) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
            if (!button || !gtk_widget_get_visible(button)) continue;
            ++s.buttons;
            int bx = 0, by = 0;
            // The button's position inside the dialog plus the dialog's origin gives its place on
            // the screen. For example, origin 100,50 with the button at 300,400 gives 400,450, and
            // the whole button rectangle must lie inside the work area.
            gtk_widget_translate_coordinates(button, GTK_WIDGET(dialog), 0, 0, &bx, &by);
            GtkAllocation size{};
            gtk_widget_get_allocation(button, &size);
            const int left = x + bx, top = y + by;
            if (left < screen.x || top < screen.y || left + size.width > screen.x + screen.width ||
                top + size.height > screen.y + screen.height)
              s.off_screen.push_back(fmt::format("{} at {},{} size {}x{} on a screen of {}x{}",
                                                 gtk_button_get_label(GTK_BUTTON(button)), left, top, size.width,
                                                 size.height, screen.width, screen.height));
          }
          s.text = test_support::message_box_text(dialog);
          if (GtkTextView* view = test_support::message_box_text_view(dialog)) {
            GtkWidget* widget = GTK_WIDGET(view);
            s.text_width = gtk_widget_get_allocated_width(widget);
            // readable_width is the pixel width of 40 'n' in the text view's own font. The view
            // must be at least that wide, so the text does not wrap in a narrow column.
            PangoLayout* forty = gtk_widget_create_pango_layout(widget, std::string(40, 'n').c_str());
            pango_layout_get_pixel_size(forty, &s.readable_width, nullptr);
            g_object_unref(forty);
          }
          // Closing with Cancel also works for the OK-only boxes, since the answer is ignored.
          gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
          test_support::wait_until([] { return open_message_dialog() == nullptr; }, 5s);
          seen.push_back(std::move(s));
        }
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(seen[i].buttons, cases[i].buttons) << cases[i].name;
    EXPECT_TRUE(seen[i].off_screen.empty())
        << cases[i].name << ": " << fmt::format("{}", fmt::join(seen[i].off_screen, "; "));
    // An empty shown means the text must appear exactly as given.
    EXPECT_EQ(seen[i].text, cases[i].shown.empty() ? cases[i].spec.message : cases[i].shown) << cases[i].name;
    EXPECT_GE(seen[i].text_width, seen[i].readable_width)
        << cases[i].name << ": the text wraps in a column narrower than 40 characters";
  }
}

// A long paragraph shows whole but as short paragraphs: the text view lays
// each paragraph out in one go on the main loop, and one of 16 KiB without a
// blank held it for over 50 ms. Breaks fall after a blank where there is one
// and never inside a character; what the text says is unchanged.
TEST(MessageDialog, ALongParagraphShowsWholeInShortOnes) {
  // The most bytes allowed between two line breaks in the shown text.
  constexpr std::size_t kLongestParagraph = 1024;
  std::string words;
  while (words.size() + 5 <= 16 * 1024) words += "word ";
  std::string accents;  // two bytes a character, a break lands between them or not at all
  while (accents.size() + 2 <= 16 * 1024 - 1) accents += "\u00e9";
  accents = "x" + accents;
  struct Case {
    std::string name;
    std::string message;
    bool words_whole;
  };
  const std::vector<Case> cases = {
      {"16 KiB without a blank", std::string(16 * 1024, 'W'), false},
      {"a letter and 8,191 combining marks",
       "a" +
           [] {
             std::string marks;
             // U+0301 takes two bytes, so the letter carries 16382 bytes of marks and there is no
             // blank anywhere.
             for (int i = 0; i < 8191; ++i) marks += "\u0301";
             return marks;
           }(),
       false},
      {"16 KiB of two-byte characters after one of one byte", accents, false},
      {"16 KiB of words", words, true},
      {"short lines around a long one", "first\n" + std::string(3000, 'L') + "\r\nlast\n", false},
  };
  std::vector<std::string> shown;
  shell::AppBuilder builder;
  auto code = test_support::run_app(
      builder, test_support::make_context("test.dialog.paragraphs", {}, ""), [&](shell::AppHandle& app) {
        for (const auto& c : cases) {
          app.backend().show_message_dialog({"Notes", c.message, shell::DialogKind::info, shell::DialogButtons::ok},
                                            [](shell::Result<bool>) {});
          ASSERT_TRUE(test_support::wait_until([] { return open_message_dialog() != nullptr; }, 10s));
          GtkDialog* dialog = open_message_dialog();
          // The text may be filled in after the box appears, so the test waits until it is
          // non-empty.
          test_support::wait_until([&] { return !test_support::message_box_text(dialog).empty(); }, 5s);
          shown.push_back(test_support::message_box_text(dialog));
          gtk_dialog_response(dialog, GTK_RESPONSE_OK);
          test_support::wait_until([] { return open_message_dialog() == nullptr; }, 5s);
        }
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(shown.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string& text = shown[i];
    EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
    // Only line breaks were added, each between two of the message's characters.
    const std::string& message = cases[i].message;
    // text is walked against message byte by byte. j advances on each matching byte, and any byte
    // that does not match must be an added '\n'.
    std::size_t j = 0, added = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (j < message.size() && text[k] == message[j]) {
        ++j;
      } else {
        ASSERT_EQ(text[k], '\n') << "at " << k;
        // An added break must not come before the first byte or after the last one. It must also
        // sit before a byte that starts a character: a UTF-8 continuation byte has the bit pattern
        // 10xxxxxx.
        ASSERT_TRUE(j > 0 && j < message.size() && (static_cast<unsigned char>(message[j]) & 0xC0) != 0x80)
            << "at " << k;
        ++added;
      }
    }
    // Every byte of the message was found in order, so nothing was dropped.
    EXPECT_EQ(j, message.size());
    EXPECT_GT(added, 0u);
    std::size_t longest = 0, run = 0;
    for (const char ch : text) {
      // The length of a run is counted in bytes, and both '\n' and '\r' end a run, so the case
      // with "\r\n" counts its long line alone.
      run = ch == '\n' || ch == '\r' ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    EXPECT_LE(longest, kLongestParagraph);
    if (cases[i].words_whole) {
      std::string token;
      // The appended blank flushes the last token. Every token must be exactly "word", so no break
      // split a word.
      for (const char ch : text + " ") {
        if (ch != ' ' && ch != '\n') {
          token += ch;
        } else if (!token.empty()) {
          ASSERT_EQ(token, "word");
          token.clear();
        }
      }
    }
  }
}

// With no notification service to take the message, notify must fail with an error text that
// starts with the fixed prefix, and not with an empty error.
TEST(Notification, WithoutANotificationServiceFailsWithAnErrorText) {
  shell::Status sent;
  shell::AppBuilder builder;
  auto code =
      test_support::run_app(builder, test_support::make_context("test.notify", {}, ""), [&](shell::AppHandle& app) {
        sent = app.backend().notify({"Update available", "Version 2 is ready."});
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().text().starts_with("Failed to show notification: ")) << sent.error();
}

}  // namespace
