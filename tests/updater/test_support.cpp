/*
 * Supports the updater tests with a log sink that keeps only updater records, a builder of updater
 * settings, and an application fixture that runs the shell on a headless back end in a thread of
 * its own. The UpdaterApp constructor blocks until the app's setup hook hands over its AppHandle,
 * so call, wait_for_end and wait_for_dialogs work at once. The destructor asks the app to exit,
 * then joins the loop thread. LogCapture replaces the process-wide sink, and destroying any
 * capture clears it for every other capture.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "updater/install_updater.hpp"
#include "updater/update_status.hpp"

namespace kelnir::updater::testing {

// Kept behind a shared_ptr that the sink lambda copies, so the lambda still has valid storage if
// the logger calls it after the capture is gone.
struct LogCapture::Shared {
  mutable std::mutex mutex;
  std::vector<shell::log::Record> records;
};

LogCapture::LogCapture() : shared_(std::make_shared<Shared>()) {
  shell::log::set_sink([shared = shared_](const shell::log::Record& record) {
    // Records of other targets are dropped before taking the lock.
    if (record.target != kLogTarget) return;
    std::lock_guard lock(shared->mutex);
    shared->records.push_back(record);
  });
}

// Installs an empty sink, so records logged after this go nowhere.
LogCapture::~LogCapture() { shell::log::set_sink({}); }

// Returns a copy taken under the lock, so callers can iterate while the sink keeps appending.
std::vector<shell::log::Record> LogCapture::records() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->records;
}

std::vector<std::string> LogCapture::lines() const {
  // Looked up by the level's integer value: a record at level 2 with message "checking" becomes
  // "INFO checking".
  static constexpr const char* names[] = {"ERROR", "WARN", "INFO", "DEBUG"};
  std::vector<std::string> out;
  for (const auto& r : records()) out.push_back(std::string(names[static_cast<int>(r.level)]) + " " + r.message);
  return out;
}

// Rebuilds every line on each pass and sleeps 10 ms between passes, so the default 10 s gives
// about 1000 passes before answering false.
bool LogCapture::wait_for(const std::string& line, std::chrono::milliseconds wait) const {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& l : lines())
      if (l == line) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// ordered_json keeps insertion order, giving {"endpoints":[endpoint],"pubkey":pubkey}.
nlohmann::ordered_json settings_for(const std::string& endpoint, const std::string& pubkey) {
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  settings["endpoints"] = nlohmann::ordered_json::array({endpoint});
  settings["pubkey"] = pubkey;
  return settings;
}

UpdaterApp::UpdaterApp(Options options) : backend_(std::make_shared<shell::headless::HeadlessBackend>()) {
  // Shared, so wait_for_end can call get() more than once.
  ended_future_ = ended_.get_future().share();
  shell::AppContext context;
  context.identity.product_name = options.product_name;
  context.identity.identifier = "com.kelnir.updater-test";
  context.identity.version = options.version;
  context.main_window.label = "main";
  // A null value leaves out the "updater" key entirely instead of storing null.
  if (!options.updater_settings.is_null()) context.plugin_settings["updater"] = options.updater_settings;

  // Held by a shared_ptr because both the setup hook and the loop thread may set it.
  auto ready = std::make_shared<std::promise<shell::AppHandle>>();
  auto ready_future = ready->get_future();
  auto builder = std::make_shared<shell::AppBuilder>();
  commands::ExternalBodies bodies;
  install_updater(bodies, *builder);
  builder->backend(shell::headless::shared_backend(backend_))
      .plugin(std::make_shared<UpdaterPlugin>(options.updater))
      .process_launcher(launcher_)
      .access_check([](const shell::AppContext&, const shell::PageOrigin&, std::string_view, std::string_view,
                       std::string_view) -> shell::Status { return {}; })
      .invoke_handler(commands::make_command_handler(bodies))
      .setup([ready](shell::AppHandle& app) -> shell::Status {
        ready->set_value(app);
        return {};
      });
  if (options.runtime) builder->runtime_options(*options.runtime);
  builder->manage(state_);
  // run blocks until the app ends, so it gets its own thread.
  loop_ = std::thread([this, builder, ready, context = std::move(context)]() mutable {
    const auto result = builder->run(std::move(context));
    // A failed run reports -1.
    ended_.set_value(result ? *result : -1);
    // If setup never ran, this empty handle releases the constructor's get(). If setup already set
    // a value, set_value throws future_error, which is ignored.
    try {
      ready->set_value(shell::AppHandle());
    } catch (const std::future_error&) {
    }
  });
  app_ = ready_future.get();
}

UpdaterApp::~UpdaterApp() {
  // The handle is not valid when the run ended before setup, and then there is nothing to exit.
  if (app_.valid()) app_.exit(0);
  if (loop_.joinable()) loop_.join();
}

std::optional<shell::InvokeResolver::Answer> UpdaterApp::call(const std::string& command,
                                                              std::chrono::milliseconds wait) {
  // The command comes from the "main" window with empty JSON arguments. The fixed origin is never
  // refused, because the builder's access_check answers an empty Status for every call.
  auto answer = backend_->invoke_from("main", "http://127.0.0.1:50872/login", command, nlohmann::json::object());
  // On a timeout the pending future is dropped and nullopt is returned.
  if (answer.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

std::optional<int> UpdaterApp::wait_for_end(std::chrono::milliseconds wait) {
  if (ended_future_.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return ended_future_.get();
}

std::vector<shell::MessageDialogSpec> UpdaterApp::wait_for_dialogs(std::size_t count, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Polls every 10 ms.
  while (backend_->dialogs().size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The result can hold fewer than count dialogs if the deadline passed, so callers check the
  // size.
  return backend_->dialogs();
}

}  // namespace kelnir::updater::testing
