// Times page commands through the command dispatcher with a running
// application (headless back end) and a private settings folder, against
// their floor, the same settings body called directly on the same folder,
// in the same rounds with the order alternating:
//   set_sync_interval  load config.json, change it, save it durably
//   get_app_config     load config.json and answer the compact record
// Prints medians (p25–p75) of each and of the per-round ratios: what the
// dispatcher (argument reading, answer encoding) adds to the body.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <unistd.h>

#include "../common/bench_support.hpp"
#include "commands/dispatcher.hpp"
#include "settings/commands.hpp"
#include "settings/config_format.hpp"
#include "shell/app.hpp"
#include "shell/headless/backend.hpp"
#include "sidecar/sidecar_state.hpp"
#include "support/home_paths.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One call through the dispatcher; answers synchronously for these commands.
double timed_call(const shell::AppHandle& app, const shell::Window& window, const char* command, nlohmann::json args) {
  // The resolver captures answered_ok by reference, so the check below only sees an answer that
  // the dispatcher gave before it returned.
  bool answered_ok = false;
  shell::CommandRequest request{
      command, std::move(args), window, app,
      shell::InvokeResolver([&answered_ok](shell::InvokeResolver::Answer a) { answered_ok = a.has_value(); })};
  // Only the dispatcher call is timed. Building the request and its JSON arguments happens before
  // the clock starts.
  const auto start = Clock::now();
  kelnir::commands::command_dispatcher(request);
  const auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  // A rejection or a missing answer ends the whole run with status 1 instead of adding a sample.
  if (!answered_ok) {
    fmt::print(stderr, "{} was not answered with a value\n", command);
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  // Both counts come from the command line. atoi gives 0 for text that is not a number, which
  // leaves that measurement loop empty.
  const int changes = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int reads = argc > 2 ? std::atoi(argv[2]) : 20000;

  // The pid in the folder name keeps runs that overlap from sharing a settings file.
  const auto root = std::filesystem::temp_directory_path() / fmt::format("kelnir-bridge-bench-{}", ::getpid());
  std::filesystem::create_directories(root);
  shell::PathResolver paths = test_support::paths_below(root, "com.kelnir.bridge-bench", root / "bin" / "bench");

  // The setup callback runs on the loop thread and fulfils this promise. main blocks on the future
  // until then, so the handle and window are only used once the application is up.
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
  // The builder and context move into the thread that runs the application. Its result is ignored,
  // and leaving is observed only through join.
  std::thread loop([builder, context = std::move(context)]() mutable { (void)builder->run(std::move(context)); });
  const shell::AppHandle app = ready->get_future().get();
  const shell::Window window = *app.get_window("main");

  // The floor uses the same data folder the application resolves, so both contenders load and save
  // the same config.json.
  const auto folder = kelnir::settings::DataFolder::of(app.path());
  auto micros = [](const auto& body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  auto direct_change = [&](int i) {
    return micros([&] {
      // The floor stores 31 + i while the dispatcher stores 30 + i, so every call changes the
      // stored value. Round 0 stores 30 then 31, and round 1 (floor first) stores 32 then 31.
      if (!kelnir::settings::set_sync_interval(folder, static_cast<std::uint64_t>(31 + i))) std::exit(1);
    });
  };
  // Summing the serialized sizes keeps the read floor's output in use. A total of 0, as with zero
  // reads, makes main return 1.
  std::size_t sink = 0;
  auto direct_read = [&] {
    return micros([&] {
      auto config = kelnir::settings::get_app_config(folder);
      if (!config) std::exit(1);
      sink += kelnir::settings::serialize_app_config(*config).size();
    });
  };

  std::vector<double> change_samples, change_floor, read_samples, read_floor;
  for (int i = 0; i < changes; ++i) {
    // Even rounds call the dispatcher first and odd rounds call the floor first, so a cache warmed
    // by the earlier call helps each side equally often.
    if (bench::contender_first(i)) {
      change_samples.push_back(timed_call(app, window, "set_sync_interval", {{"seconds", 30 + i}}));
      change_floor.push_back(direct_change(i));
    } else {
      change_floor.push_back(direct_change(i));
      change_samples.push_back(timed_call(app, window, "set_sync_interval", {{"seconds", 30 + i}}));
    }
  }
  for (int i = 0; i < reads; ++i) {
    if (bench::contender_first(i)) {
      read_samples.push_back(timed_call(app, window, "get_app_config", nlohmann::json::object()));
      read_floor.push_back(direct_read());
    } else {
      read_floor.push_back(direct_read());
      read_samples.push_back(timed_call(app, window, "get_app_config", nlohmann::json::object()));
    }
  }
  std::printf("page commands through the dispatcher; floor: the same settings body called directly\n");
  bench::print_pair("set_sync_interval", "us", "dispatcher", change_samples, "direct", change_floor);
  bench::print_pair("get_app_config", "us", "dispatcher", read_samples, "direct", read_floor);
  if (sink == 0) return 1;

  // exit stops the loop. join waits for the thread to end before the folder it wrote into is
  // removed.
  app.exit(0);
  loop.join();
  std::filesystem::remove_all(root);
  return 0;
}
