#pragma once
// Fixtures of the updater tests: a throwaway CA with a certificate for
// 127.0.0.1, a loopback HTTPS server that answers from a routes file, a
// minisign key pair, and a running application on the headless back end.
// The first three come from test_fixtures.cpp on Linux and from
// windows_fixture.js through test_fixtures_win.cpp under Wine.
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/headless/backend.hpp"
#include "shell/log.hpp"
#include "sidecar/sidecar_state.hpp"
#include "test_files.hpp"
#include "updater/updater_plugin.hpp"

namespace kelnir::updater::testing {

// Runs a program (no shell) and answers its exit code; output goes to `log`
// (not on Windows).
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log);

// Made once per test program: ca.pem, server.key, server.pem, a second
// unrelated CA, and a minisign key pair (plus a second one).
struct Fixtures {
  std::filesystem::path dir;
  std::optional<std::filesystem::path> ca_file;  // none on Windows: its certificate stores decide
  std::filesystem::path other_ca_file;
  std::filesystem::path server_key;
  std::filesystem::path server_cert;
  std::filesystem::path secret_key, other_secret_key;
  std::string pubkey_base64;  // base64 of the public key file, as configured
  std::string other_pubkey_base64;
};
const Fixtures& fixtures();

// True when the test program runs under Wine.
bool under_wine();

// base64 of the minisign signature file of `file`.
std::string sign(const std::filesystem::path& file, bool legacy = false, bool other_key = false);

class UpdateServer {
 public:
  UpdateServer();
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  void set_routes(const nlohmann::json& routes);
  std::string url(const std::string& path) const;
  std::vector<std::string> requests() const;  // "path accept" lines
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  int pid_ = -1;
};

// Captures the updater's log lines in order.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<shell::log::Record> records() const;
  std::vector<std::string> lines() const;  // "LEVEL text" of the updater target
  bool wait_for(const std::string& line, std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

class RecordingLauncher final : public shell::ProcessLauncher {
 public:
  shell::Status launch(const shell::LaunchCommand&) override {
    ++launches;
    return {};
  }
  std::atomic<int> launches{0};
};

// An install step that records what it was given (the package file's
// bytes, and the file) and returns success.
class RecordingInstallStep final : public InstallStep {
 public:
  shell::Status install(const std::filesystem::path& package, const InstallRequest& request) override {
    std::ifstream in(package, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::lock_guard lock(mutex);
    packages.push_back(std::move(bytes));
    files.push_back(package);
    requests.push_back(request);
    return {};
  }
  std::vector<std::filesystem::path> files;
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> packages;
  std::vector<InstallRequest> requests;
};

// The application on the headless back end with the updater facility, an
// empty SidecarState and the program's command handler with the updater's
// bodies.
class UpdaterApp {
 public:
  struct Options {
    nlohmann::ordered_json updater_settings;  // null: no entry
    std::optional<std::string> version = "1.0.37";
    std::string product_name = "Kelnir Ostrel";
    UpdaterOptions updater;
    std::optional<shell::AsyncRuntime::Options> runtime;  // default: the builder's
  };
  explicit UpdaterApp(Options options);
  ~UpdaterApp();

  shell::AppHandle& app() { return app_; }
  shell::headless::HeadlessBackend& backend() { return *backend_; }
  std::shared_ptr<sidecar::SidecarState> sidecar_state() { return state_; }
  RecordingLauncher& launcher() { return *launcher_; }
  // The page in `main` calls `command`; nullopt when no answer came in `wait`.
  std::optional<shell::InvokeResolver::Answer> call(const std::string& command,
                                                    std::chrono::milliseconds wait = std::chrono::seconds(20));
  // Waits until the loop ended (after a restart); its exit code.
  std::optional<int> wait_for_end(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Waits until the back end recorded `count` dialogs.
  std::vector<shell::MessageDialogSpec> wait_for_dialogs(std::size_t count,
                                                         std::chrono::milliseconds wait = std::chrono::seconds(10));

 private:
  std::shared_ptr<shell::headless::HeadlessBackend> backend_;
  std::shared_ptr<sidecar::SidecarState> state_ = std::make_shared<sidecar::SidecarState>();
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  shell::AppHandle app_;
  std::thread loop_;
  std::promise<int> ended_;
  std::shared_future<int> ended_future_;
};

// Updater settings for an endpoint.
nlohmann::ordered_json settings_for(const std::string& endpoint, const std::string& pubkey);

}  // namespace kelnir::updater::testing
