#pragma once
// A running application on the headless back end with the program's command
// handler, its permission table and a private settings folder: tests play
// the page in window `main` at the local server's login address.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/headless/backend.hpp"
#include "sidecar/sidecar_state.hpp"

namespace kelnir::commands::testing {

inline constexpr const char* kAdmittedPage = "http://127.0.0.1:50872/login?desktop=1&v=1.0.37";

class BridgeApp {
 public:
  struct Options {
    ExternalBodies bodies;
    bool manage_sidecar_state = true;
    std::optional<std::string> version = "1.0.37";
  };

  BridgeApp();
  explicit BridgeApp(Options options);
  ~BridgeApp();
  BridgeApp(const BridgeApp&) = delete;
  BridgeApp& operator=(const BridgeApp&) = delete;

  // The page in `main` calls `command`; waits for the answer (nullopt: none
  // within `wait`).
  std::optional<shell::InvokeResolver::Answer> call(const std::string& command,
                                                    nlohmann::json args = nlohmann::json::object()) {
    return call_body(command, std::move(args));
  }
  // The same with any body, raw bytes included.
  std::optional<shell::InvokeResolver::Answer> call_body(const std::string& command, shell::InvokeBody body,
                                                         std::chrono::milliseconds wait = std::chrono::seconds(10));
  std::future<shell::InvokeResolver::Answer> call_async(const std::string& command, shell::InvokeBody body);

  // Hands a request to the dispatcher directly (commands no page is granted),
  // on the calling thread. The future gets the answer.
  struct Direct {
    bool handled = false;
    std::future<shell::InvokeResolver::Answer> answer;
  };
  Direct dispatch(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return dispatch_body(command, std::move(args));
  }
  Direct dispatch_body(const std::string& command, shell::InvokeBody body);

  shell::AppHandle& app() { return app_; }
  shell::headless::HeadlessBackend& backend() { return *backend_; }
  std::shared_ptr<sidecar::SidecarState> sidecar_state() { return state_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }  // holds config.json, keystore.json
  int close_requests() const { return close_requests_.load(); }

 private:
  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  Options options_;
  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::shared_ptr<sidecar::SidecarState> state_ = std::make_shared<sidecar::SidecarState>();
  shell::AppHandle app_;
  std::thread loop_;
  std::atomic<int> close_requests_{0};
};

// Reads a whole file; nullopt when it does not exist.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace kelnir::commands::testing
