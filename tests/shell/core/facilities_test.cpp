// The core facilities' table of page calls, answered by the headless back end.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/facility_cases.hpp"
#include "shell/pipeline.hpp"
#include "test_app.hpp"

namespace {

using shell::AppHandle;
using shell::Status;

constexpr std::string_view kPage = "http://127.0.0.1:50872/login";

TEST(CoreFacilities, HeadlessAnswersTheTable) {
  const auto cases = facility_cases::cases();
  // Admitted: every key of the table except the ones it expects refused.
  std::set<std::string, std::less<>> admitted;
  for (const auto& c : cases)
    if (!c.error.ends_with("not allowed by ACL")) admitted.insert(c.command);

  shell_test::TestApp t;
  t.builder.access_check([&](const shell::AppContext&, const shell::PageOrigin&, std::string_view, std::string_view,
                             std::string_view command) -> Status {
    if (admitted.contains(command)) return {};
    return shell::fail("no grant");
  });
  int close_requests = 0;
  t.builder.on_window_event([&](const shell::Window&, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::close_requested) return;
    ++close_requests;
    event.prevent_close();  // the window stays for the rest of the table
  });
  std::vector<std::pair<bool, nlohmann::json>> answers;
  nlohmann::json saved = nlohmann::json::object();
  auto code = t.run([&](AppHandle& app) -> Status {
    std::thread([&, app] {
      for (const auto& c : cases) {
        auto answer = t.backend
                          ->invoke_from("main", std::string(kPage), c.command,
                                        facility_cases::substitute_args(c.args, saved))
                          .get();
        const bool ok = answer.has_value();
        nlohmann::json value = ok ? nlohmann::json::parse(answer->dump()) : nlohmann::json(answer.error());
        if (ok && !c.save.empty()) saved[c.save] = facility_cases::saved_value(value);
        answers.emplace_back(ok, std::move(value));
      }
      app.exit(0);
    }).detach();
    return {};
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    facility_cases::expect_answer(cases[i], answers[i].first, answers[i].second, saved, /*headless=*/true);

  EXPECT_EQ(close_requests, 1) << "window:close runs the close-request path";
  const auto window = t.backend->window("main")->state();
  EXPECT_EQ(window.title, "Facility table");
  EXPECT_TRUE(window.visible);
  ASSERT_TRUE(window.menu_bar.has_value()) << "the default menu became the window's menu bar";
  EXPECT_EQ(window.menu_bar->size(), 2u);
  // The page's tray icon is gone again; it never was the program's own.
  for (const auto& tray : t.backend->trays()) EXPECT_FALSE(tray->visible);
}

}  // namespace
