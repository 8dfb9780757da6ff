/*
 * Runs the shell application on a headless back end in a background thread, so that tests can
 * drive commands the way a page would. Each instance gets its own temporary root folder, the
 * program's permission table as the access check, the command handler built from the options'
 * bodies, and a window-event hook that vetoes and counts close requests. The constructor blocks
 * until the setup hook hands over the app handle; if the loop ends before setup, an invalid handle
 * is delivered instead. `call_async` goes through the back end as the page in window `main`, so
 * the permission check applies, while `dispatch_body` calls the dispatcher directly on the calling
 * thread. The destructor asks the app to exit, joins the loop thread and deletes the root folder.
 */
#include "bridge_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

#include "config/permissions_table.hpp"
#include "shell/acl/decision.hpp"
#include "shell/pipeline.hpp"
#include "support/home_paths.hpp"

namespace kelnir::commands::testing {
namespace {

// This is the application identity and also the name of the settings folder under `root/config`.
constexpr const char* kIdentifier = "com.kelnir.bridge-test";

// The process id plus a random number keeps parallel test processes, and successive instances in
// one process, from sharing a folder.
std::filesystem::path fresh_root() {
  std::random_device random;
  auto root = std::filesystem::temp_directory_path() /
              ("kelnir-bridge-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(root);
  return root;
}

// `version` is passed through unchanged, so a test can give nullopt and `get_app_version` then
// answers "unknown". If the table fails to build, the test is marked failed and the context keeps
// its default permissions.
shell::AppContext test_context(const std::optional<std::string>& version) {
  shell::AppContext context;
  context.identity.product_name = "Kelnir Ostrel";
  context.identity.identifier = kIdentifier;
  context.identity.version = version;
  context.main_window.label = "main";
  auto table = kelnir::config::build_permission_table();
  EXPECT_TRUE(table.has_value());
  if (table) context.permissions = std::move(*table);
  return context;
}

// The shell's permission check over the program's table.
shell::Status table_check(const shell::AppContext& context, const shell::PageOrigin& origin,
                          std::string_view window_label, std::string_view webview_label, std::string_view command) {
  // Local pages are judged as `local`; every other page is judged as remote with its URL. The
  // window and webview labels let grants be scoped per window. A refusal becomes `refusal_text`,
  // which pages see as "Command X not allowed by ACL".
  const auto acl_origin = origin.kind == shell::PageOrigin::Kind::local ? shell::acl::Origin::local()
                                                                        : shell::acl::Origin::remote(origin.url);
  if (shell::acl::decide(context.permissions, acl_origin, window_label, webview_label, command).allowed()) return {};
  return shell::fail(shell::acl::refusal_text(command));
}

// The promise is moved into a shared_ptr so that the resolver's callable stays copyable. This
// leaves the caller's promise empty, so its future must be taken beforehand. A second answer would
// make `set_value` throw.
shell::InvokeResolver promise_resolver(std::promise<shell::InvokeResolver::Answer>& promise) {
  auto shared = std::make_shared<std::promise<shell::InvokeResolver::Answer>>(std::move(promise));
  return shell::InvokeResolver([shared](shell::InvokeResolver::Answer a) { shared->set_value(std::move(a)); });
}

}  // namespace

BridgeApp::BridgeApp() : BridgeApp(Options{}) {}

// `root_` is initialised first, so `data_dir_` can be built from it in the body.
BridgeApp::BridgeApp(Options options) : root_(fresh_root()), options_(std::move(options)) {
  data_dir_ = root_ / "config" / kIdentifier;
  auto backend = std::make_unique<shell::headless::HeadlessBackend>();
  // A raw pointer is kept before ownership moves into the builder; it stays valid while the app
  // runs.
  backend_ = backend.get();

  shell::PathResolver paths = test_support::paths_below(root_, kIdentifier, root_ / "bin" / "kelnir-ostrel");

  // The promise is shared because both the setup hook and the loop thread may set it.
  auto ready = std::make_shared<std::promise<shell::AppHandle>>();
  auto ready_future = ready->get_future();
  // The builder is held by a shared_ptr so the loop thread's lambda can own it after the
  // constructor returns.
  auto builder = std::make_shared<shell::AppBuilder>();
  builder->backend(std::move(backend))
      .path_resolver(std::move(paths))
      .access_check(table_check)
      .invoke_handler(make_command_handler(options_.bodies))
      .on_window_event([this](const shell::Window&, shell::WindowEvent& event) {
        if (event.kind != shell::WindowEvent::Kind::close_requested) return;
        ++close_requests_;
        event.prevent_close();
      })
      .setup([ready](shell::AppHandle& app) -> shell::Status {
        ready->set_value(app);
        return {};
      });
  // Without this registration, `get_sidecar_port` is refused with a "state not managed" text.
  if (options_.manage_sidecar_state) builder->manage(state_);
  // The init-capture builds the context on the constructing thread, so the EXPECT inside
  // `test_context` runs there. `mutable` allows the context to be moved into `run`.
  loop_ = std::thread([builder, ready, context = test_context(options_.version)]() mutable {
    const auto result = builder->run(std::move(context));
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    try {
      // If setup already set the promise, this throws `future_error`, which is swallowed.
      // Otherwise it unblocks the constructor with an invalid handle.
      ready->set_value(shell::AppHandle());  // the loop ended before the setup hook
    } catch (const std::future_error&) {
    }
  });
  // Blocks until either the setup hook or the end of the loop sets the promise.
  app_ = ready_future.get();
  if (!app_.valid()) ADD_FAILURE() << "the application did not start";
}

BridgeApp::~BridgeApp() {
  // The exit request must come before the join, because `run` would otherwise keep the thread
  // alive. `remove_all` takes an error_code so the destructor does not throw.
  app_.exit(0);
  if (loop_.joinable()) loop_.join();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::future<shell::InvokeResolver::Answer> BridgeApp::call_async(const std::string& command, shell::InvokeBody body) {
  // The call comes from window `main` at the admitted login page, so it passes through
  // `table_check` like a real page call.
  return backend_->invoke_from("main", kAdmittedPage, command, std::move(body));
}

std::optional<shell::InvokeResolver::Answer> BridgeApp::call_body(const std::string& command, shell::InvokeBody body,
                                                                  std::chrono::milliseconds wait) {
  auto answer = call_async(command, std::move(body));
  // When no answer arrives within `wait`, the result is nullopt rather than a rejection, which
  // lets tests tell a silent command from a refused one.
  if (answer.wait_for(wait) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// `handled` reports whether the dispatcher took the command. The answer may arrive later, for
// example from a task running on another thread.
BridgeApp::Direct BridgeApp::dispatch_body(const std::string& command, shell::InvokeBody body) {
  std::promise<shell::InvokeResolver::Answer> promise;
  Direct direct;
  // The future has to be taken before `promise_resolver` moves the promise's state away.
  direct.answer = promise.get_future();
  auto window = app_.get_window("main");
  EXPECT_TRUE(window.has_value());
  shell::CommandRequest request{command, std::move(body), *window, app_, promise_resolver(promise)};
  direct.handled = command_dispatcher(request, options_.bodies);
  return direct;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  // The file is opened in binary mode so that its bytes are read unchanged. Nullopt is returned
  // when opening fails, for example when the file does not exist.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kelnir::commands::testing
