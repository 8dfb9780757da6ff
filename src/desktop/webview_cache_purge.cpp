/*
 * Removes the embedded WebView's Service Worker and CacheStorage folders once per program version.
 * purge_webview_worker_cache_in skips the work when a marker file for this version already exists
 * in the app data folder. Otherwise it removes both folders under EBWebView/Default in the local
 * data folder, with retries, and then writes a marker holding the version and the time.
 * purge_webview_worker_cache supplies the paths and the version from the running app, and
 * WebviewPurgeOps lets callers replace the removal and the pause.
 */
#include "webview_cache_purge.hpp"

#include <array>
#include <fmt/format.h>
#include <thread>

#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/private_files.hpp"
#include "sidecar/text_util.hpp"

namespace kelnir {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kelnir_ostrel_lib";
// Windows file time of the Unix epoch: 100 ns intervals from 1601-01-01.
constexpr long long kUnixEpochIntervals = 116444736000000000LL;

// A path counts as present when its file information can be read.
bool info_readable(const fs::path& path) {
  std::error_code ec;
  [[maybe_unused]] auto status = fs::status(path, ec);
  // Any error from fs::status, whatever its cause, makes the path count as absent.
  return !ec;
}

void purge_target(const fs::path& target, const WebviewPurgeOps& ops) {
  if (!info_readable(target)) return;
  std::string last_error;
  for (int attempt = 1; attempt <= WEBVIEW_PURGE_ATTEMPTS; ++attempt) {
    std::error_code ec;
    ops.remove_all(target, ec);
    // "No such file" also counts as done, since either way the folder is gone.
    if (!ec || ec == std::errc::no_such_file_or_directory) {
      shell::log::info(kTarget, "Removed WebView cache dir {}", sidecar::display_path(target));
      return;
    }
    last_error = ec.message();
    // Pauses grow linearly: attempt 2 waits twice WEBVIEW_PURGE_PAUSE and attempt 3 waits three
    // times it.
    auto pause = WEBVIEW_PURGE_PAUSE * attempt;
    if (ops.pause)
      ops.pause(pause);
    else
      std::this_thread::sleep_for(pause);
  }
  shell::log::warn(kTarget, "Failed to remove WebView cache dir {}: {}", sidecar::display_path(target), last_error);
}

}  // namespace

std::string webview_purge_marker_content(std::string_view version, std::chrono::system_clock::time_point now) {
  auto since_unix =
      std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10'000'000>>>(now.time_since_epoch());
  // Counts 100 ns ticks since the Unix epoch and shifts them to count from 1601: one second after
  // the Unix epoch gives 10000000 + 116444736000000000 = 116444736010000000. The doubled braces
  // print literal braces.
  return fmt::format("version={}\npurged_at=SystemTime {{ intervals: {} }}\n", version,
                     since_unix.count() + kUnixEpochIntervals);
}

void purge_webview_worker_cache_in(const shell::Result<fs::path>& app_data_dir,
                                   const shell::Result<fs::path>& local_data_dir, std::string_view version,
                                   const WebviewPurgeOps& ops) {
  // Without an app data folder no marker can be checked or written, so nothing is purged.
  if (!app_data_dir) {
    shell::log::warn(kTarget, "Could not resolve app data dir for WebView purge marker: {}", app_data_dir.error());
    return;
  }
  fs::path marker = *app_data_dir / fmt::format(".webview-data-purged-{}", version);
  if (info_readable(marker)) {
    shell::log::info(kTarget, "WebView service worker data already purged for v{}", version);
    return;
  }

  // A missing local data folder skips the removal, but the marker is still written, so this
  // version does not try again.
  if (!local_data_dir) {
    shell::log::warn(kTarget, "Could not resolve local app data dir for WebView cache purge: {}",
                     local_data_dir.error());
  } else {
    const fs::path profile = *local_data_dir / "EBWebView" / "Default";
    for (const fs::path& target : std::array{profile / "Service Worker", profile / "CacheStorage"})
      purge_target(target, ops);
  }

  if (auto created = shell::create_private_folders(*app_data_dir); !created) {
    shell::log::warn(kTarget, "Failed to create WebView purge marker dir: {}", created.error());
    return;
  }
  auto written =
      shell::write_private_file(marker, webview_purge_marker_content(version, std::chrono::system_clock::now()));
  // A failed marker write is only logged, so the next start with this version purges again.
  if (!written)
    shell::log::warn(kTarget, "Failed to write WebView purge marker {}: {}", sidecar::display_path(marker),
                     written.error());
}

void purge_webview_worker_cache(const shell::AppHandle& app) {
  purge_webview_worker_cache_in(app.path().app_data_dir(), app.path().app_local_data_dir(),
                                shell::app_version_text(app.context()));
}

}  // namespace kelnir
