// Start-up of the program on the headless back end: the setup hook's order,
// the tray, the stop paths and the exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "config/app_context.hpp"
#include "desktop_hooks.hpp"
#include "second_launch.hpp"
#include "shell/headless/backend.hpp"
#include "shell/log.hpp"
#include "sidecar/test_support.hpp"
#include "start_application.hpp"
#include "support/poll_until.hpp"
#include "support/temp_folder.hpp"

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
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "bin");
    backend_ = std::make_shared<shell::headless::HeadlessBackend>();
  }
  void TearDown() override {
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
    return test_support::poll_until(pred, limit);
  }

  // A parameterised test's name holds a slash: the folder is made, not named after it.
  test_support::TempFolder root_{"kelnir-startup"};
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

  EXPECT_THAT(plugin_order_, ElementsAre("single-instance", "shell", "fs", "dialog", "autostart", "process", "updater",
                                         "notification", "window-state", "deep-link"));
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

// The tray icon file in the working folder is used only when it is a
// regular file of bounded size and bounded dimensions; otherwise the start
// goes on with the built-in icon and says why. A FIFO there once hung the
// start, a link to /dev/zero took gigabytes, and a 1.5 MB PNG of 20000 x
// 20000 pixels 1.7 GiB.
struct IconCase {
  std::string name;
  std::function<void(const fs::path& icon)> make;
  std::uint32_t width;  // of the tray's icon: 32 is the built-in one
  std::string log;      // the line's reason, empty for none
};

std::vector<std::uint8_t> png_of_side(std::uint32_t side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = side;
  image.height = side;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4, 0x80);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// A PNG that claims `side` x `side` RGBA pixels and holds one byte of image
// data: small on disk, gigabytes once decoded.
std::vector<std::uint8_t> png_claiming_side(std::uint32_t side) {
  auto crc = [](const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
      c ^= data[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
  };
  auto put_u32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const auto start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, crc(&out[start], out.size() - start));
  };
  std::vector<std::uint8_t> header;
  put_u32(header, side);
  put_u32(header, side);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
  chunk("IHDR", header);
  // A zlib stream of one stored zero byte.
  chunk("IDAT", {0x78, 0x01, 0x01, 0x01, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x01, 0x00, 0x01});
  chunk("IEND", {});
  return out;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class TrayIconFile : public StartupTest, public ::testing::WithParamInterface<IconCase> {};

TEST_P(TrayIconFile, OnlyABoundedRegularPngBecomesTheIcon) {
  const test_support::TempFolder work_folder("kelnir-icon-work");
  const fs::path& work = work_folder.path();
  fs::create_directories(work / "icons");
  GetParam().make(work / "icons" / "icon.png");
  const fs::path before = fs::current_path();
  fs::current_path(work);
  CapturedLog log;
  auto exit_code = start(options());
  fs::current_path(before);
  auto trays = backend_->trays();
  ASSERT_EQ(trays.size(), 1u);
  EXPECT_EQ(trays[0]->spec.width, GetParam().width);
  const auto lines = log.lines();
  const auto said = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.find("Tray icon") != std::string::npos; });
  if (GetParam().log.empty()) {
    EXPECT_EQ(said, lines.end()) << *said;
  } else {
    ASSERT_NE(said, lines.end());
    EXPECT_EQ(*said,
              "kelnir_ostrel_lib Tray icon icons/icon.png not used (" + GetParam().log + "); using the built-in icon");
  }
  backend_->request_close("main");
  ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

std::vector<IconCase> icon_cases() {
  std::vector<IconCase> cases = {
      {"a_small_png", [](const fs::path& icon) { write_bytes(icon, png_of_side(48)); }, 48, ""},
      {"the_largest_side", [](const fs::path& icon) { write_bytes(icon, png_of_side(1024)); }, 1024, ""},
      {"a_folder", [](const fs::path& icon) { fs::create_directories(icon); }, 32, "not a regular file"},
      {"a_file_over_one_mebibyte",
       [](const fs::path& icon) { write_bytes(icon, std::vector<std::uint8_t>((1 << 20) + 1, 0)); }, 32,
       "larger than 1048576 bytes"},
      // Small on disk, 20000 x 20000 pixels once decoded.
      {"a_huge_image", [](const fs::path& icon) { write_bytes(icon, png_claiming_side(20000)); }, 32,
       "The image is 20000 x 20000 pixels, more than 1024 x 1024"},
  };
#ifndef _WIN32
  cases.push_back(
      {"a_fifo", [](const fs::path& icon) { ASSERT_EQ(::mkfifo(icon.c_str(), 0600), 0); }, 32, "not a regular file"});
  cases.push_back({"a_link_to_dev_zero", [](const fs::path& icon) { fs::create_symlink("/dev/zero", icon); }, 32,
                   "not a regular file"});
  cases.push_back({"a_link_to_a_small_png",
                   [](const fs::path& icon) {
                     write_bytes(icon.parent_path() / "real.png", png_of_side(16));
                     fs::create_symlink("real.png", icon);
                   },
                   16, ""});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, TrayIconFile, ::testing::ValuesIn(icon_cases()),
                         [](const ::testing::TestParamInfo<IconCase>& param_info) { return param_info.param.name; });

TEST_F(StartupTest, CloseWindowFromThePageEndsTheProgramWithZero) {
  auto exit_code = start(options());
  auto answer = backend_->invoke_from("main", "http://127.0.0.1:50872/login", "close_window", nlohmann::json::object());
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

// Two programs in one process (the tests make many): each tray reaches the
// updater its own application was given, never the other's.
TEST_F(StartupTest, TwoApplicationsInOneProcessKeepTheirOwnHooks) {
  struct Program {
    std::shared_ptr<shell::headless::HeadlessBackend> backend = std::make_shared<shell::headless::HeadlessBackend>();
    std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);
    std::future<int> exit_code;
  };
  std::array<Program, 2> programs;
  for (auto& program : programs) {
    auto o = options();
    o.make_backend = [backend = program.backend] { return shell::headless::shared_backend(backend); };
    o.make_plugins = [](kelnir::StartOptions::SecondLaunch) { return std::vector<std::shared_ptr<shell::Plugin>>{}; };
    o.customize = [paths = o.customize, checks = program.checks](shell::AppBuilder& builder) {
      paths(builder);
      builder.manage(std::make_shared<kelnir::DesktopHooks>(
          kelnir::DesktopHooks{[checks](const shell::AppHandle&) { ++*checks; }}));
    };
    program.exit_code =
        std::async(std::launch::async, [o = std::move(o)]() mutable { return kelnir::run_application(o); });
  }
  for (auto& program : programs)
    ASSERT_TRUE(
        wait_for([&] { return program.backend->window("main") != nullptr && !program.backend->trays().empty(); }));

  programs[0].backend->click_tray_item("check-updates");
  programs[0].backend->click_tray_item("check-updates");
  programs[1].backend->click_tray_item("check-updates");
  EXPECT_TRUE(wait_for([&] { return *programs[0].checks == 2 && *programs[1].checks == 1; }))
      << *programs[0].checks << " and " << *programs[1].checks;

  for (auto& program : programs) {
    program.backend->request_close("main");
    ASSERT_EQ(program.exit_code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(program.exit_code.get(), 0);
  }
  EXPECT_EQ(*programs[0].checks, 2);
  EXPECT_EQ(*programs[1].checks, 1);
}

TEST_F(StartupTest, DeepLinkEventsReachThePageSerialised) {
  CapturedLog log;
  auto exit_code = start(options());
  auto main = backend_->window("main");

  // A page in main emits the event; the listener passes valid links on.
  auto emitted = backend_->invoke_from(
      "main", "http://127.0.0.1:50872/login", "event:emit",
      nlohmann::json{{"event", "deep-link://new-url"}, {"payload", nlohmann::json::array({"KELNIR://Open/x"})}});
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

#ifndef _WIN32  // a real Node.js server from the machine's node
// What a user, the log and the folders see of a first start, in the order
// they see it: the window and tray first, then the server's lines with the
// loading page's two texts between them, the files in their place, and the
// login page last. Whatever moves the server's start earlier keeps this.
TEST_F(StartupTest, FirstStartShowsItsStepsInOrder) {
  using kelnir::sidecar::test::minimal_bundle;
  using kelnir::sidecar::test::write_tar_gz;
  write_tar_gz(root_ / "bin" / "standalone.tar.gz",
               minimal_bundle("require('http').createServer((q, s) => { s.writeHead(200); s.end('ok'); })\n"
                              "  .listen(+process.env.PORT, process.env.HOSTNAME);\n"));
  fs::create_directories(root_ / "bin" / "binaries");
  fs::create_symlink(NODE_EXECUTABLE, root_ / "bin" / "binaries" / "node-x86_64-unknown-linux-gnu");
  const fs::path data = root_ / "home" / ".config" / "example.kelnir.ostrel";
  const fs::path logs = root_ / "home" / ".local" / "share" / "example.kelnir.ostrel" / "logs";

  // One timeline: each program log line, after what `main` and the folders
  // showed by the moment it was written.
  std::mutex mutex;
  std::vector<std::string> timeline;
  std::size_t scripts_seen = 0, navigations_seen = 0;
  std::set<std::string> files_seen;
  auto catch_up = [&] {
    if (auto main = backend_->window("main")) {
      const auto state = main->state();
      if (!state.decorations && files_seen.insert("no frame").second) timeline.push_back("window: no frame");
      for (; scripts_seen < state.scripts.size(); ++scripts_seen) {
        const auto& script = state.scripts[scripts_seen];
        const auto quote = script.find("textContent = '");
        timeline.push_back(quote == std::string::npos
                               ? "page: script"
                               : "page: status " +
                                     script.substr(quote + 15, script.find('\'', quote + 15) - quote - 15));
      }
      for (; navigations_seen < state.navigations.size(); ++navigations_seen)
        timeline.push_back("page: navigate " + state.navigations[navigations_seen].substr(0, 17));
    }
    if (!backend_->trays().empty() && files_seen.insert("tray").second) timeline.push_back("tray");
    for (const auto& [name, path] : {std::pair{"bundle", data / "standalone" / ".kelnir-desktop-version"},
                                     std::pair{"server logs", logs / "sidecar-stderr.log"}})
      if (fs::exists(path) && files_seen.insert(name).second) timeline.push_back(std::string("file: ") + name);
  };
  // The lines of a start, each by its fixed beginning.
  const std::vector<std::string> steps = {
      "Spawning Node.js sidecar...", "Extracting standalone bundle", "Standalone bundle extracted successfully",
      "Sidecar stdout -> ",          "Sidecar spawned on port",      "Sidecar became ready on port",
      "Sidecar is ready on port"};
  shell::log::set_sink([&](const shell::log::Record& r) {
    std::scoped_lock lock(mutex);
    catch_up();
    for (const auto& step : steps)
      if (r.target == "kelnir_ostrel_lib" && r.message.starts_with(step)) timeline.push_back("log: " + step);
  });

  auto o = options();
  o.create_context = [](shell::EmbeddedAssets assets) {
    auto context = kelnir::config::create_app_context(std::move(assets));
    if (context) context->identity.version = "1.0.37";
    return context;
  };
  auto exit_code = start(o);
  auto main = backend_->window("main");
  ASSERT_TRUE(wait_for([&] { return !main->state().navigations.empty(); }, std::chrono::seconds(30)));
  {
    std::scoped_lock lock(mutex);
    catch_up();
  }
  backend_->request_close("main");
  EXPECT_EQ(exit_code.get(), 0);
  shell::log::set_sink({});

  // The log lines and files in one fixed order.
  std::vector<std::string> log_and_files, page;
  for (const auto& event : timeline) (event.starts_with("page: ") ? page : log_and_files).push_back(event);
  EXPECT_THAT(log_and_files, ElementsAre("window: no frame", "tray", "log: Spawning Node.js sidecar...",
                                         "log: Extracting standalone bundle", "file: bundle",
                                         "log: Standalone bundle extracted successfully", "file: server logs",
                                         "log: Sidecar stdout -> ", "log: Sidecar spawned on port",
                                         "log: Sidecar became ready on port", "log: Sidecar is ready on port"));
  // What the page shows, in its order. The requests reach `main` through
  // its event loop, so each shows some time after the line before which it
  // was asked for, never before it.
  EXPECT_THAT(page, ElementsAre("page: status Preparing application files...", "page: status Starting server...",
                                "page: navigate http://127.0.0.1:"));
  auto at = [&](const std::string& event) {
    return std::find(timeline.begin(), timeline.end(), event) - timeline.begin();
  };
  EXPECT_GT(at("page: status Preparing application files..."), at("log: Spawning Node.js sidecar..."));
  EXPECT_GT(at("page: status Starting server..."), at("log: Sidecar spawned on port"));
  EXPECT_GT(at("page: navigate http://127.0.0.1:"), at("log: Sidecar is ready on port"));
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
