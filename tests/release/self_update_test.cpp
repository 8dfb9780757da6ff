// A release cut by scripts/package, installed by the running program: the
// program 1.0.37 (installed by its own installer, real window under the
// test's display, on a PATH without Node.js: the installation's own serves
// the demo) finds 1.0.38 on a loopback HTTPS server with a throwaway
// CA, downloads it, checks it against a throwaway minisign key, installs it
// and comes back as 1.0.38, with the user's settings and keys untouched; a
// tampered package is refused and the old version keeps running. Both
// versions are test builds of the program that differ only in the version
// they report; their window module reads the page and the tray and presses
// the page's install button (test_window_module.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../updater/test_support.hpp"
#include "release_support.hpp"
#include "settings/config_format.hpp"
#include "settings/keystore_format.hpp"

namespace kelnir::release_testing {
namespace {

namespace fs = std::filesystem;
namespace t = kelnir::updater::testing;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kApiUrl = "https://api.hospital.example";
constexpr const char* kFernetKey = "a2VsbmlyLXNlbGYtdXBkYXRlLXRlc3Qta2V5LTAwMDE=";

// Start-up on a loaded machine: the window, WebKit's processes, the Next.js
// server and the page's hydration.
constexpr auto kPageWait = 120s;

class SelfUpdate : public ::testing::Test {
 protected:
  // The two releases are cut once for the suite: packaging the program
  // costs a few seconds each.
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) return;
    server_ = new t::UpdateServer();
    releases_ = t::make_temp_dir("kelnir-releases");
    for (const char* version : {"1.0.37", "1.0.38"}) {
      const fs::path log = releases_ / ("package-" + std::string(version) + ".log");
      const std::string module =
          std::string(version) == "1.0.37" ? KELNIR_TEST_MODULE_1_0_37 : KELNIR_TEST_MODULE_1_0_38;
      const int code = run_package({KELNIR_BUILD_DIR,
                                    releases_ / version,
                                    server_->url("/releases"),
                                    {"--demo", "--program", KELNIR_TEST_PROGRAM, "--module", module, "--version",
                                     version, "--notes", "Fixes for the test", "--pub-date", "2026-01-02T03:04:05Z"}},
                                   log);
      ASSERT_EQ(code, 0) << t::read_file(log);
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    if (!releases_.empty()) fs::remove_all(releases_);
  }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_NE(server_, nullptr);
    home_ = t::make_temp_dir("kelnir-self-update");
    prefix_ = home_ / "opt" / "kelnir-ostrel";
    report_ = home_ / "report.jsonl";
    settings_ = home_ / ".config" / "example.kelnir.ostrel";
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // The installers, the programs and their local server run as this user
    // with this home.
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("KELNIR_TEST_UPDATE_ENDPOINT", server_->url("/updates").c_str(), 1);
    ::setenv("KELNIR_TEST_UPDATE_PUBKEY", t::fixtures().pubkey_base64.c_str(), 1);
    ::setenv("KELNIR_TEST_UPDATE_CA", t::fixtures().ca_file->c_str(), 1);
    ::setenv("KELNIR_TEST_REPORT", report_.c_str(), 1);
    ::setenv("KELNIR_TEST_INSTALL_FROM", "1.0.37", 1);
    // As on a machine without Node.js: only the installation's own can
    // serve the demo.
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", path_without_node(home_ / "path").c_str(), 1);

    settings::AppConfig config;
    config.api_url = kApiUrl;
    config.cloud_api_url = "https://cloud.hospital.example";
    config.client_id = "shell-1-2";
    config.setup_completed = true;
    settings::KeyStore keys;
    keys.fernet_key = kFernetKey;
    config_text_ = settings::serialize_app_config_pretty(config);
    keystore_text_ = settings::serialize_keystore(keys);
    fs::create_directories(settings_);
    t::write_file(settings_ / "config.json", config_text_);
    t::write_file(settings_ / "keystore.json", keystore_text_);
  }

  void TearDown() override {
    if (home_.empty()) return;
    ::setenv("PATH", saved_path_.c_str(), 1);
    // By environment too: the session helpers the program started write into its runtime folder.
    for (pid_t pid : processes_mentioning(home_.string(), test_support::Mention::anywhere)) ::kill(pid, SIGKILL);
    if (program_ > 0) ::waitpid(program_, nullptr, 0);
    wait_for([&] { return processes_mentioning(home_.string(), test_support::Mention::anywhere).empty(); }, 10s);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // Installs 1.0.37 with its own installer and offers 1.0.38 (its installer
  // bytes as given) on the update server.
  void install_old_and_offer_new(bool tamper) {
    const fs::path log = home_ / "install.log";
    ASSERT_EQ(
        t::run_program({(releases_ / "1.0.37" / installer_name("1.0.37")).string(), "--prefix", prefix_.string()}, log),
        0)
        << t::read_file(log);
    fs::path offered = releases_ / "1.0.38" / installer_name("1.0.38");
    if (tamper) {
      std::string bytes = t::read_file(offered);
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
      offered = home_ / "tampered-installer";
      t::write_file(offered, bytes);
    }
    server_->set_routes({{"/updates", {{"file", (releases_ / "1.0.38" / "latest.json").string()}}},
                         {"/releases/" + installer_name("1.0.38"), {{"file", offered.string()}}}});
  }

  void start_installed_program() {
    program_ = ::fork();
    if (program_ == 0) {
      ::chdir(home_.c_str());
      // The programs' own lines (and the installer's), for a failure's message.
      const int log = ::open((home_ / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
      }
      const std::string path = (prefix_ / "kelnir-ostrel").string();
      ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(program_, 0);
  }

  // The report, the programs' output and the server's two logs (a port
  // taken by another run shows in the latter).
  std::string diagnostics() const {
    const fs::path logs = home_ / ".local/share/example.kelnir.ostrel/logs";
    return "report:\n" + t::read_file(report_) + "program output:\n" + t::read_file(home_ / "program.log") +
           "server output:\n" + t::read_file(logs / "sidecar-stdout.log") + "server errors:\n" +
           t::read_file(logs / "sidecar-stderr.log");
  }

  // The first report line with these members.
  std::optional<json> wait_for_report(const json& members) const {
    std::optional<json> found;
    wait_for(
        [&] {
          std::istringstream in(t::read_file(report_));
          for (std::string line; !found && std::getline(in, line);) {
            auto entry = json::parse(line, nullptr, false);
            bool matches = entry.is_object();
            for (const auto& [key, value] : members.items()) matches = matches && entry.value(key, json()) == value;
            if (matches) found = entry;
          }
          return found.has_value();
        },
        kPageWait);
    return found;
  }
  std::optional<json> wait_for_report(const std::string& event, const std::string& version) const {
    return wait_for_report(json{{"event", event}, {"version", version}});
  }
  std::optional<json> wait_for_dialog(const std::string& title) const {
    return wait_for_report(json{{"event", "dialog"}, {"title", title}, {"version", "1.0.37"}});
  }

  std::optional<int> wait_for_program_end(std::chrono::milliseconds limit) {
    std::optional<int> code;
    wait_for(
        [&] {
          int status = 0;
          if (::waitpid(program_, &status, WNOHANG) != program_) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          program_ = -1;
          return true;
        },
        limit);
    return code;
  }

  bool requested(const std::string& path) const {
    for (const auto& line : server_->requests())
      if (line.starts_with(path + " ")) return true;
    return false;
  }

  // The page read the settings and the key the user had.
  void expect_user_data(const json& page) const {
    EXPECT_EQ(page["api_url"], kApiUrl);
    EXPECT_EQ(page["fernet_key"], kFernetKey);
    EXPECT_EQ(t::read_file(settings_ / "config.json"), config_text_);
    EXPECT_EQ(t::read_file(settings_ / "keystore.json"), keystore_text_);
  }

  // The local server: the one process whose working folder is the bundle
  // extracted below the test's home.
  bool server_running() const { return !processes_mentioning((home_ / ".config").string()).empty(); }

  // The programs the local server runs (one per server process).
  std::vector<std::string> server_programs() const {
    std::vector<std::string> programs;
    for (pid_t pid : processes_mentioning((home_ / ".config").string())) {
      std::error_code ec;
      programs.push_back(fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec).string());
    }
    return programs;
  }
  std::vector<std::string> installed_node() const { return {(prefix_ / bundled_node_path()).string()}; }

  static t::UpdateServer* server_;
  static fs::path releases_;
  fs::path home_, prefix_, report_, settings_;
  std::string config_text_, keystore_text_, saved_path_;
  pid_t program_ = -1;
};

t::UpdateServer* SelfUpdate::server_ = nullptr;
fs::path SelfUpdate::releases_;

TEST_F(SelfUpdate, OldVersionInstallsTheSignedReleaseAndComesBackAsTheNewOne) {
  install_old_and_offer_new(/*tamper=*/false);
  start_installed_program();

  const auto old_page = wait_for_report("page", "1.0.37");
  ASSERT_TRUE(old_page.has_value()) << "1.0.37 never showed its login page\n" << diagnostics();
  EXPECT_EQ((*old_page)["tray"], "Kelnir Ostrel v1.0.37");
  EXPECT_EQ((*old_page)["pid"], program_);
  expect_user_data(*old_page);
  EXPECT_EQ(server_programs(), installed_node());

  // Check (the page's button), the prompt ("Install now"), download, verify
  // and install: the program ends, the installer replaces it and starts the
  // new version.
  const auto prompt = wait_for_dialog("Update available");
  ASSERT_TRUE(prompt.has_value()) << "1.0.37 offered no update\n" << diagnostics();
  EXPECT_NE(
      (*prompt)["text"].get<std::string>().find("Current: v1.0.37\nNew: v1.0.38\n\nRelease notes:\nFixes for the test"),
      std::string::npos)
      << *prompt;
  const auto code = wait_for_program_end(kPageWait);
  ASSERT_TRUE(code.has_value()) << "1.0.37 did not end for the install\n" << diagnostics();
  EXPECT_EQ(*code, 0);
  const auto new_page = wait_for_report("page", "1.0.38");
  ASSERT_TRUE(new_page.has_value()) << "1.0.38 did not come back\n" << diagnostics();
  EXPECT_EQ((*new_page)["tray"], "Kelnir Ostrel v1.0.38");
  expect_user_data(*new_page);
  EXPECT_TRUE(requested("/updates"));
  EXPECT_TRUE(requested("/releases/" + installer_name("1.0.38")));
  EXPECT_EQ(t::read_file(prefix_ / "kelnir-ostrel-gtk.so"), t::read_file(KELNIR_TEST_MODULE_1_0_38));
  EXPECT_EQ(t::read_file(prefix_ / ".kelnir-ostrel-installation"), "1.0.38\n");
  EXPECT_EQ(server_programs(), installed_node());

  // The new version ends on a termination signal and takes its server along.
  const pid_t updated = (*new_page)["pid"].get<pid_t>();
  ASSERT_EQ(::kill(updated, SIGTERM), 0);
  EXPECT_TRUE(wait_for([&] { return !process_running(updated); }, 20s)) << "1.0.38 did not end";
  EXPECT_TRUE(wait_for([&] { return !server_running(); }, 10s)) << "the local server outlived the program";
}

TEST_F(SelfUpdate, TamperedPackageIsRefusedAndTheOldVersionKeepsRunning) {
  install_old_and_offer_new(/*tamper=*/true);
  start_installed_program();

  ASSERT_TRUE(wait_for_report("page", "1.0.37").has_value()) << "1.0.37 never showed its login page\n" << diagnostics();
  const auto failed = wait_for_dialog("Update failed");
  ASSERT_TRUE(failed.has_value()) << "no message box told of the failed update\n" << diagnostics();
  EXPECT_NE((*failed)["text"].get<std::string>().find("The signature verification failed"), std::string::npos)
      << *failed;
  EXPECT_TRUE(requested("/releases/" + installer_name("1.0.38")));

  EXPECT_TRUE(process_running(program_)) << "the old version ended";
  EXPECT_TRUE(server_running());
  EXPECT_EQ(t::read_file(prefix_ / "kelnir-ostrel-gtk.so"), t::read_file(KELNIR_TEST_MODULE_1_0_37));
  EXPECT_EQ(t::read_file(settings_ / "config.json"), config_text_);
  EXPECT_EQ(t::read_file(settings_ / "keystore.json"), keystore_text_);

  ASSERT_EQ(::kill(program_, SIGTERM), 0);
  const auto code = wait_for_program_end(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(wait_for([&] { return !server_running(); }, 10s)) << "the local server outlived the program";
}

}  // namespace
}  // namespace kelnir::release_testing
