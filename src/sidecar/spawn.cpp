#include "sidecar/spawn.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <system_error>

#include "settings/store.hpp"
#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/private_files.hpp"
#include "shell/read_file.hpp"
#include "sidecar/os_util.hpp"
#include "sidecar/server_io.hpp"
#include "sidecar/standalone_bundle.hpp"
#include "sidecar/text_util.hpp"

namespace kelnir::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kelnir_ostrel_lib";
// How long a log still open elsewhere is waited for before it is renamed.
constexpr std::chrono::milliseconds LOG_RELEASE_WAIT{3000};
constexpr std::chrono::milliseconds LOG_RELEASE_STEP{50};

}  // namespace

std::filesystem::path previous_log_path(const std::filesystem::path& log) {
  std::filesystem::path previous = log;
  previous.replace_extension();
  previous += ".previous";
  previous += log.extension();
  return previous;
}

void keep_previous_log(const std::filesystem::path& log, const shell::AsyncRuntime& runtime) {
  std::error_code ec;
  if (!std::filesystem::exists(log, ec)) return;
  const auto previous = previous_log_path(log);
  // Windows refuses to rename a file that is still open, and a server that
  // has just ended may hold its logs a moment longer (under Wine, its
  // console host does).
  const auto until = std::chrono::steady_clock::now() + LOG_RELEASE_WAIT;
  for (;;) {
    std::filesystem::remove(previous, ec);
    std::filesystem::rename(log, previous, ec);
    if (!ec || std::chrono::steady_clock::now() >= until) break;
    if (runtime.wait_for_shut_down(LOG_RELEASE_STEP)) break;
  }
  if (ec) shell::log::warn(kTarget, "Could not keep the previous log {}: {}", display_path(log), ec.message());
}

std::optional<std::uint16_t> remembered_sidecar_port(const shell::PathResolver& paths) {
  auto folder = paths.app_local_data_dir();
  if (!folder) return std::nullopt;
  auto text = shell::read_file_bytes(*folder / LAST_PORT_FILE);
  if (!text) return std::nullopt;
  unsigned port = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, port);
  if (error != std::errc() || stop != end || port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

void remember_sidecar_port(const shell::PathResolver& paths, std::uint16_t port) {
  auto folder = paths.app_local_data_dir();
  if (!folder) return;
  if (!shell::create_private_folders(*folder)) return;
  (void)shell::write_private_file(*folder / LAST_PORT_FILE, std::to_string(port));
}

shell::Result<std::uint16_t> choose_sidecar_port(std::optional<std::uint16_t> remembered) {
  if (auto preferred = probe_loopback_port(PREFERRED_SIDECAR_PORT)) return PREFERRED_SIDECAR_PORT;
  // The origin of the pages, and with it their storage, stays that of the
  // last start while its port is free.
  if (remembered && *remembered != PREFERRED_SIDECAR_PORT) {
    if (auto same = probe_loopback_port(*remembered)) {
      shell::log::warn(kTarget, "Preferred sidecar port {} is unavailable; using fallback port {}",
                       PREFERRED_SIDECAR_PORT, *same);
      return same;
    }
  }
  auto assigned = probe_loopback_port(0);
  if (!assigned) return assigned;
  shell::log::warn(kTarget, "Preferred sidecar port {} is unavailable; using fallback port {}", PREFERRED_SIDECAR_PORT,
                   *assigned);
  return assigned;
}

std::string node_program(const fs::path& resource_dir) {
  fs::path first = resource_dir / "binaries" / BUNDLED_NODE_NAME;
  fs::path second = resource_dir / BUNDLED_NODE_NAME;
  if (path_exists(first)) return path_text(first);
  if (path_exists(second)) return path_text(second);
  shell::log::warn(kTarget, "Bundled node not found at {} or {}, falling back to system node", display_path(first),
                   display_path(second));
  return std::string(FALLBACK_NODE_PROGRAM);
}

std::optional<std::pair<fs::path, fs::path>> sidecar_log_paths(const shell::PathResolver& paths) {
  fs::path folder;
  if (auto logs = paths.app_log_dir()) {
    folder = *logs;
  } else if (auto data = paths.app_data_dir()) {
    folder = *data / "logs";
  } else {
    return std::nullopt;
  }
  return std::pair{folder / SIDECAR_STDOUT_LOG, folder / SIDECAR_STDERR_LOG};
}

std::optional<std::pair<fs::path, fs::path>> sidecar_log_paths(const shell::AppHandle& app) {
  return sidecar_log_paths(app.path());
}

shell::Result<std::uint16_t> spawn_sidecar(SidecarState& state, const shell::AppHandle& app) {
  std::optional<fs::path> concerned;
  return spawn_sidecar(state, app, concerned);
}

shell::Result<std::uint16_t> spawn_sidecar(SidecarState& state, const shell::AppHandle& app,
                                           std::optional<fs::path>& concerned) {
  auto port = choose_sidecar_port(remembered_sidecar_port(app.path()));
  if (!port) return port;

  auto data_dir = app.path().app_data_dir();
  if (!data_dir) return shell::fail("Failed to get app data dir: " + data_dir.error());
  fs::path bundle_dir = *data_dir / STANDALONE_DIR;

  const std::string version = shell::app_version_text(app.context());
  if (auto prepared = prepare_standalone_bundle(app, bundle_dir, version); !prepared) {
    concerned = bundle_dir;
    return shell::fail(prepared.error());
  }

  fs::path script = bundle_dir / SIDECAR_SCRIPT;

  auto resource_dir = app.path().resource_dir();
  if (!resource_dir) return shell::fail("Failed to get resource dir: " + resource_dir.error());
  std::string program = node_program(*resource_dir);

  fs::path next_dir = bundle_dir / "node_modules" / "next";
  if (!path_exists(next_dir)) {
    concerned = next_dir;
    return shell::fail(fmt::format("node_modules/next not found at: {}. The standalone bundle may be incomplete.",
                                   display_path(next_dir)));
  }

  ProcessSpec spec;
  spec.program = program;
  spec.args = {path_text(script)};
  auto config = settings::load_config(settings::DataFolder::of(app.path()));
  spec.env = {
      {"PORT", std::to_string(*port)},
      {"HOSTNAME", std::string(SIDECAR_HOST)},
      {"NEXT_PUBLIC_API_URL", config.api_url},
      {"KELNIR_DESKTOP", "1"},
      {"NODE_PATH", path_text(bundle_dir / "node_modules")},
  };
  spec.working_dir = bundle_dir;

  UniqueFd stdout_log, stderr_log;
  if (auto logs = sidecar_log_paths(app)) {
    (void)shell::create_private_folders(logs->first.parent_path());  // a failure shows as logs that cannot open
    // What the server said before a crash must survive the restart that follows it.
    keep_previous_log(logs->first, app.runtime());
    keep_previous_log(logs->second, app.runtime());
    stdout_log = open_server_log(logs->first);
    stderr_log = open_server_log(logs->second);
    shell::log::info(kTarget, "Sidecar stdout -> {} | stderr -> {}", display_path(logs->first),
                     display_path(logs->second));
  }
  spec.stdout_fd = stdout_log.get();
  spec.stderr_fd = stderr_log.get();

  // The start happens under the `child` mutex, so a stop that arrives during
  // it waits and then stops this very process; a stop that came earlier
  // makes the start refuse (see SidecarState).
  auto stored = state.start_and_store_child([&]() -> shell::Result<SharedChild> {
    auto child = start_shared_child(spec);
    if (child) return *child;
    if (child.error().step == StartError::Step::start)
      return shell::fail("Failed to spawn Node sidecar: " + child.error().message);
    return shell::fail("Failed to create shared handle for Node sidecar: " + child.error().message);
  });
  if (!stored) {
    concerned = fs::path(program);
    return shell::fail(stored.error());
  }
  state.set_port(*port);
  // Only a fallback port is worth keeping: 50872 is tried first anyway, and
  // the next time it is taken the pages find the storage of this fallback.
  if (*port != PREFERRED_SIDECAR_PORT) remember_sidecar_port(app.path(), *port);
  return *port;
}

}  // namespace kelnir::sidecar
