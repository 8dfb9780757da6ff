// Times page commands through the command dispatcher with a running
// application (headless back end) and a private settings folder:
//   set_sync_interval  load config.json, change it, save it durably
//   get_app_config     load config.json and answer the compact record
// Prints p50 and p99 of each; the targets are 2 ms and 50 us at p50.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <unistd.h>

#include "commands/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/headless/backend.hpp"
#include "sidecar/sidecar_state.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double p50_us;
  double p99_us;
};

Figures percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&samples](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

// One call through the dispatcher; answers synchronously for these commands.
double timed_call(const shell::AppHandle& app, const shell::Window& window, const char* command, nlohmann::json args) {
  bool answered_ok = false;
  shell::CommandRequest request{command, std::move(args), window, app,
                                shell::InvokeResolver([&answered_ok](shell::InvokeResolver::Answer a) {
                                  answered_ok = a.has_value();
                                })};
  const auto start = Clock::now();
  kelnir::commands::command_dispatcher(request);
  const auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (!answered_ok) {
    fmt::print(stderr, "{} was not answered with a value\n", command);
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int reads = argc > 2 ? std::atoi(argv[2]) : 20000;

  const auto root = std::filesystem::temp_directory_path() / fmt::format("kelnir-bridge-bench-{}", ::getpid());
  std::filesystem::create_directories(root);
  shell::PathResolver paths(
      "com.kelnir.bridge-bench",
      [root](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_CONFIG_HOME") return (root / "config").string();
        if (name == "XDG_DATA_HOME") return (root / "data").string();
        if (name == "HOME") return root.string();
        return std::nullopt;
      },
      [root]() -> shell::Result<std::filesystem::path> { return root / "bin" / "bench"; });

  auto ready = std::make_shared<std::promise<shell::AppHandle>>();
  auto builder = std::make_shared<shell::AppBuilder>();
  builder->backend(std::make_unique<shell::headless::HeadlessBackend>())
      .path_resolver(std::move(paths))
      .manage(std::make_shared<kelnir::sidecar::SidecarState>())
      .invoke_handler(kelnir::commands::make_command_handler({}))
      .setup([ready](shell::AppHandle& app) -> shell::Status {
        ready->set_value(app);
        return {};
      });
  shell::AppContext context;
  context.identity.identifier = "com.kelnir.bridge-bench";
  context.identity.version = "1.0.37";
  std::thread loop([builder, context = std::move(context)]() mutable { (void)builder->run(std::move(context)); });
  const shell::AppHandle app = ready->get_future().get();
  const shell::Window window = *app.get_window("main");

  std::vector<double> change_samples, read_samples;
  for (int i = 0; i < changes; ++i)
    change_samples.push_back(timed_call(app, window, "set_sync_interval", {{"seconds", 30 + i}}));
  for (int i = 0; i < reads; ++i) read_samples.push_back(timed_call(app, window, "get_app_config", nlohmann::json::object()));

  const auto change = percentiles(change_samples);
  const auto read = percentiles(read_samples);
  fmt::print("set_sync_interval (load, change, durable save), {} calls: p50 {:.1f} us, p99 {:.1f} us (target p50 < 2000 us)\n",
             changes, change.p50_us, change.p99_us);
  fmt::print("get_app_config, {} calls: p50 {:.1f} us, p99 {:.1f} us (target p50 < 50 us)\n", reads, read.p50_us,
             read.p99_us);

  app.exit(0);
  loop.join();
  std::filesystem::remove_all(root);
  return 0;
}
