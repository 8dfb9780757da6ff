// Start-up of the program on the headless back end: the setup hook's order,
// the tray, the stop paths and the exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "config/app_context.hpp"
#include "second_launch.hpp"
#include "shell/headless/backend.hpp"
#include "shell/log.hpp"
#include "start_application.hpp"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Plugins stand-ins: the start-up registers what it is given, in order.
class NamedPlugin final : public shell::Plugin {
 public:
  explicit NamedPlugin(std::string name, std::vector<std::string>* order) : name_(std::move(name)), order_(order) {}
  std::string_view name() const override { return name_; }
  shell::Status initialize(shell::AppHandle&, const nlohmann::ordered_json&) override {
    order_->push_back(name_);
    return {};
  }

 private:
  std::string name_;
  std::vector<std::string>* order_;
};

class CapturedLog {
 public:
  CapturedLog() {
    shell::log::set_sink([this](const shell::log::Record& r) {
      std::scoped_lock lock(mutex_);
      lines_.push_back(r.target + " " + r.message);
    });
  }
  ~CapturedLog() { shell::log::set_sink({}); }
  std::vector<std::string> lines() const {
    std::scoped_lock lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kelnir-startup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "bin");
    backend_ = std::make_shared<shell::headless::HeadlessBackend>();
  }
  void TearDown() override {
    fs::remove_all(root_);
#ifdef _WIN32
    std::error_code ec;
    const shell::PathResolver paths(identifier_);
    if (auto data = paths.app_data_dir()) fs::remove_all(*data, ec);
    if (auto local = paths.app_local_data_dir()) fs::remove_all(*local, ec);
#endif
  }

  kelnir::StartOptions options() {
    kelnir::StartOptions o;
    o.make_backend = [this] { return shell::headless::shared_backend(backend_); };
    o.make_plugins = [this](kelnir::StartOptions::SecondLaunch on_second) {
      second_launch_ = on_second;
      std::vector<std::shared_ptr<shell::Plugin>> plugins;
      for (const char* name : {"single-instance", "shell", "fs", "dialog", "autostart", "process", "updater",
                               "notification", "window-state", "deep-link"}) {
        plugins.push_back(std::make_shared<NamedPlugin>(name, &plugin_order_));
      }
      return plugins;
    };
    o.customize = [this](shell::AppBuilder& builder) {
      fs::path home = root_ / "home";
      fs::path exe = root_ / "bin" / "kelnir-ostrel";
      builder.path_resolver(shell::PathResolver(
          identifier_,
          [home](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return home.string();
            return std::nullopt;
          },
          [exe]() -> shell::Result<fs::path> { return exe; }));
    };
    return o;
  }

  // Runs the program on a thread of its own; the test plays user and page.
  std::future<int> start(kelnir::StartOptions o) {
    auto result = std::async(std::launch::async, [o = std::move(o)]() mutable { return kelnir::run_application(o); });
    wait_for([&] { return backend_->window("main") != nullptr && !backend_->trays().empty(); });
    return result;
  }

  template <class Pred>
  static bool wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

  fs::path root_;
#ifdef _WIN32
  // Windows takes the folders from the user's known folders, not from HOME:
  // a name of this test's own there, removed after it, so no test touches
  // the installed program's folders.
  std::string identifier_ = "example.kelnir.ostrel.startup-test-" + std::to_string(::getpid());
#else
  std::string identifier_ = "example.kelnir.ostrel";
#endif
  std::shared_ptr<shell::headless::HeadlessBackend> backend_;
  std::vector<std::string> plugin_order_;
  kelnir::StartOptions::SecondLaunch second_launch_;
};

TEST_F(StartupTest, SetupBuildsTheWindowTrayAndServerStartThenCloseEndsWithZero) {
  CapturedLog log;
  auto exit_code = start(options());

  EXPECT_THAT(plugin_order_, ElementsAre("single-instance", "shell", "fs", "dialog", "autostart", "process",
                                         "updater", "notification", "window-state", "deep-link"));
  auto main = backend_->window("main");
  EXPECT_FALSE(main->state().decorations);

  auto trays = backend_->trays();
  ASSERT_EQ(trays.size(), 1u);
  EXPECT_EQ(trays[0]->spec.tooltip, "Kelnir Ostrel");
  EXPECT_EQ(trays[0]->spec.width, 32u);  // no icons/icon.png in the working folder: the fallback

  // Without a server bundle the start-up thread ends on an error page.
  ASSERT_TRUE(wait_for([&] { return !main->state().navigations.empty(); }));
  EXPECT_THAT(main->state().navigations.back(), HasSubstr("data:text/html"));
  EXPECT_THAT(log.lines(), ::testing::Contains("kelnir_ostrel_lib Spawning Node.js sidecar..."));

  backend_->request_close("main");
  ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(exit_code.get(), 0);
  EXPECT_FALSE(main->state().destroyed);  // the close was prevented; the program ended instead
}

TEST_F(StartupTest, CloseWindowFromThePageEndsTheProgramWithZero) {
  auto exit_code = start(options());
  auto answer = backend_->invoke_from("main", "http://127.0.0.1:50872/login", "close_window",
                                      nlohmann::json::object());
  ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(exit_code.get(), 0);
}

TEST_F(StartupTest, TrayQuitEndsWithZeroAndShowFocusesMain) {
  auto exit_code = start(options());
  auto main = backend_->window("main");
  ASSERT_TRUE(main->minimize());
  backend_->click_tray_item("show");
  ASSERT_TRUE(wait_for([&] { return main->state().focused; }));
  EXPECT_TRUE(main->state().minimized);  // show does not leave the minimised state

  backend_->click_tray_item("quit");
  ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(exit_code.get(), 0);
}

TEST_F(StartupTest, DeepLinkEventsReachThePageSerialised) {
  CapturedLog log;
  auto exit_code = start(options());
  auto main = backend_->window("main");

  // A page in main emits the event; the listener passes valid links on.
  auto emitted = backend_->invoke_from("main", "http://127.0.0.1:50872/login", "event:emit",
                                       nlohmann::json{{"event", "deep-link://new-url"},
                                                      {"payload", nlohmann::json::array({"KELNIR://Open/x"})}});
  ASSERT_TRUE(wait_for([&] {
    for (const auto& [name, payload] : main->state().events)
      if (name == "deep-link") return true;
    return false;
  }));
  for (const auto& [name, payload] : main->state().events) {
    if (name == "deep-link") {
      EXPECT_EQ(payload, nlohmann::json::array({"kelnir://Open/x"}));
    }
  }
  backend_->request_close("main");
  EXPECT_EQ(exit_code.get(), 0);
}

#ifndef _WIN32  // POSIX modes, and a data folder moved through HOME
// What a first start and a first save leave in the user's folders is the
// user's alone, whatever the umask.
TEST_F(StartupTest, FirstStartLeavesOwnerOnlyFilesAndFolders) {
  const mode_t old_mask = ::umask(0);
  auto exit_code = start(options());
  auto main = backend_->window("main");
  ASSERT_TRUE(wait_for([&] { return !main->state().navigations.empty(); }));  // no bundle: the error page
  auto saved = backend_->invoke_from("main", "http://127.0.0.1:50872/login", "set_sync_interval",
                                     nlohmann::json{{"seconds", 120}});
  ASSERT_EQ(saved.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  backend_->request_close("main");
  EXPECT_EQ(exit_code.get(), 0);
  ::umask(old_mask);

  const fs::path config = root_ / "home" / ".config" / "example.kelnir.ostrel";
  EXPECT_TRUE(fs::exists(config / "config.json"));
  bool purge_marker = false;
  for (const auto& entry : fs::directory_iterator(config))
    purge_marker = purge_marker || entry.path().filename().string().starts_with(".webview-data-purged-");
  EXPECT_TRUE(purge_marker);
  std::vector<std::string> shared;
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "home")) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    if (!S_ISLNK(info.st_mode) && (info.st_mode & 077) != 0)
      shared.push_back(fmt::format("{} {:o}", entry.path().string(), info.st_mode & 07777));
  }
  EXPECT_THAT(shared, ::testing::IsEmpty());
}
#endif

TEST_F(StartupTest, ABrokenDefinitionEndsWithCode101AndOneLine) {
  auto o = options();
  o.create_context = [](shell::EmbeddedAssets assets) {
    kelnir::config::Constants constants = kelnir::config::builtin_constants();
    constants.version = "1.0";
    return kelnir::config::build_app_context_from(constants, std::move(assets));
  };
  ::testing::internal::CaptureStderr();
  int code = kelnir::run_application(o);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_THAT(err, HasSubstr("application context failed during its creation"));
  EXPECT_TRUE(plugin_order_.empty());  // no plugin was initialised
}

}  // namespace
