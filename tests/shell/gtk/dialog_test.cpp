// Message boxes asked for by a waiting thread, and notifications without a
// notification service.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>

#include "support.hpp"

namespace {

using namespace std::chrono_literals;

GtkDialog* open_message_dialog() {
  GtkDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_DIALOG(l->data);
  g_list_free(all);
  return found;
}

TEST(MessageDialog, WaitingThreadGetsTheUsersAnswerOnce) {
  struct Case {
    shell::DialogButtons buttons;
    std::function<void(GtkDialog*)> user;
    bool expected;
  };
  const std::vector<Case> cases = {
      {shell::DialogButtons::ok, [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_OK); }, true},
      {shell::DialogButtons::yes_no, [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_YES); }, true},
      {shell::DialogButtons::yes_no, [](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_NO); }, false},
      {shell::DialogButtons::ok_cancel, [](GtkDialog* d) { gtk_window_close(GTK_WINDOW(d)); }, false},
  };
  std::vector<shell::Result<bool>> answers;
  shell::AppBuilder builder;
  auto code = test_support::run_app(
      builder, test_support::make_context("test.dialog", {}, ""), [&](shell::AppHandle& app) {
        for (const auto& c : cases) {
          shell::MessageDialogSpec spec{"Update check failed", "Could not check for updates.", shell::DialogKind::error,
                                        c.buttons};
          auto answer = std::async(std::launch::async, [&app, spec] { return app.backend().message_dialog(spec); });
          ASSERT_TRUE(test_support::wait_until([] { return open_message_dialog() != nullptr; }, 10s));
          GtkDialog* dialog = open_message_dialog();
          EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Update check failed");
          c.user(dialog);
          test_support::wait_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s);
          ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
          answers.push_back(answer.get());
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

TEST(Notification, WithoutANotificationServiceFailsWithAnErrorText) {
  shell::Status sent;
  shell::AppBuilder builder;
  auto code = test_support::run_app(builder, test_support::make_context("test.notify", {}, ""),
                                    [&](shell::AppHandle& app) {
                                      sent = app.backend().notify({"Update available", "Version 2 is ready."});
                                    });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().starts_with("Failed to show notification: ")) << sent.error();
}

}  // namespace
