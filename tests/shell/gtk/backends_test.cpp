// Two GTK back ends in one process (as tests and any embedding may make):
// each keeps its own windows and trays, so one back end's end or lookups
// never reach the other's.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/gtk_backend.hpp"
#include "support.hpp"

namespace {

// Records what the back end asks of its application.
class RecordingHost final : public shell::BackendHost {
 public:
  explicit RecordingHost(std::string identifier) : context_(test_support::plain_context(std::move(identifier))) {}

  shell::Backend* backend = nullptr;
  std::vector<std::string> close_requests;

  void page_request(shell::PageRequest) override {}
  void close_requested(const std::string& label) override {
    close_requests.push_back(label);
    backend->quit(0);
  }
  void window_destroyed(const std::string&) override {}
  void window_event(const std::string&, shell::WindowEvent::Kind) override {}
  shell::Result<std::optional<shell::ServedAsset>> serve_asset(std::string_view) const override {
    return std::optional<shell::ServedAsset>{};
  }
  const shell::AppContext& context() const override { return context_; }
  std::vector<std::string> admitted_origins() const override { return {}; }
  void run_blocking(std::function<void()>) override {}

 private:
  shell::AppContext context_;
};

struct Application {
  explicit Application(const std::string& name) : host(name) {
    host.backend = backend.get();
    EXPECT_TRUE(backend->attach(host));
  }
  std::shared_ptr<shell::NativeWindow> open(const std::string& label) {
    shell::WindowDefinition definition;
    definition.label = label;
    auto window = backend->create_window(definition, "about:blank");
    EXPECT_TRUE(window) << window.error();
    return window ? *window : nullptr;
  }
  std::shared_ptr<shell::TrayIcon> tray(const std::string& item) {
    shell::TraySpec spec;
    spec.id = item;
    spec.menu = {{item, item, true, false}};
    auto made = backend->create_tray(std::move(spec));
    EXPECT_TRUE(made) << made.error();
    return made ? *made : nullptr;
  }

  std::unique_ptr<shell::Backend> backend = shell::gtk::make_gtk_backend();
  RecordingHost host;
};

TEST(GtkBackends, TwoInOneProcessKeepTheirOwnWindowsAndTrays) {
  Application first("com.kelnir.first");
  auto first_window = first.open("first-main");
  auto first_tray = first.tray("first-item");
  Application second("com.kelnir.second");
  auto second_window = second.open("second-main");
  auto second_tray = second.tray("second-item");
  ASSERT_TRUE(first_window && second_window && first_tray && second_tray);

  // The lookups answer for the back end attached last, and only its own.
  EXPECT_NE(shell::gtk::native_gtk_window("second-main"), nullptr);
  EXPECT_EQ(shell::gtk::native_gtk_window("first-main"), nullptr);
  const auto menus = shell::gtk::native_tray_menus();
  ASSERT_EQ(menus.size(), 1u);
  ASSERT_EQ(menus[0].size(), 1u);
  EXPECT_EQ(menus[0][0].id, "second-item");

  // A termination signal while the second one runs asks it to close its
  // own windows only; the first application hears nothing of it.
  auto ended = second.backend->run([] { ::kill(::getpid(), SIGTERM); });
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, 0);
  EXPECT_EQ(second.host.close_requests, (std::vector<std::string>{"second-main"}));
  EXPECT_TRUE(first.host.close_requests.empty()) << ::testing::PrintToString(first.host.close_requests);
}

}  // namespace
