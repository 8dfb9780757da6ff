// The window tests' own helpers, where a fault would show up as a random
// failure of some other test.
#include <gtest/gtest.h>

#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;

// A script that answers after eval_js gave up on it: the late answer must
// land in memory that still belongs to it, not in a returned stack frame.
TEST(TestSupport, ScriptAnswerAfterTheTimeoutIsDropped) {
  shell::AppBuilder builder;
  std::vector<std::string> answers;
  auto code =
      test_support::run_app(builder, test_support::make_context("test.support", {}, ""), [&](shell::AppHandle&) {
        WebKitWebView* view = shell::gtk::native_web_view("main");
        for (int i = 0; i < 4; ++i) {
          answers.push_back(test_support::eval_js(
              view, "return await new Promise(function (r) { setTimeout(function () { r('late answer'); }, 300); });",
              5ms));
          // Frames of other calls now take the place of the one that returned.
          answers.push_back(test_support::eval_js(view, "return 'x'.repeat(64);"));
          test_support::pump_for(500ms);
        }
        answers.push_back(test_support::eval_js(view, "return 1 + 1;"));
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(answers.size(), 9u);
  for (std::size_t i = 0; i + 1 < answers.size(); i += 2) {
    EXPECT_EQ(answers[i], "error: timed out");
    EXPECT_EQ(answers[i + 1], "\"" + std::string(64, 'x') + "\"");
  }
  EXPECT_EQ(answers.back(), "2");
}

// A busy web process answers later than one try of wait_for_js lasts: the
// answer still counts, instead of each try being given up and sent again
// until the whole wait has run out.
TEST(TestSupport, WaitForJsTakesAnAnswerSlowerThanOneTry) {
  shell::AppBuilder builder;
  bool seen = false;
  std::chrono::milliseconds took{};
  auto code =
      test_support::run_app(builder, test_support::make_context("test.support", {}, ""), [&](shell::AppHandle&) {
        WebKitWebView* view = shell::gtk::native_web_view("main");
        const auto start = std::chrono::steady_clock::now();
        seen = test_support::wait_for_js(
            view, "return await new Promise(function (r) { setTimeout(function () { r('ready'); }, 2500); });",
            "\"ready\"", 10s);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      });
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_TRUE(seen) << "no answer within " << took.count() << " ms";
}

}  // namespace
