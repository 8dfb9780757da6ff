#pragma once
// Once per application version, removes the web view profile's service-worker
// data and Cache Storage, so pages of an older server bundle cannot be served
// from a stale cache, and leaves a marker so later starts skip the work.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/result.hpp"

namespace shell {
class AppHandle;
}

namespace kelnir {

inline constexpr int WEBVIEW_PURGE_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds WEBVIEW_PURGE_PAUSE{150};  // times the try number

// The removal and the pause between tries; replaceable in tests.
struct WebviewPurgeOps {
  std::function<void(const std::filesystem::path&, std::error_code&)> remove_all =
      [](const std::filesystem::path& p, std::error_code& ec) { std::filesystem::remove_all(p, ec); };
  std::function<void(std::chrono::milliseconds)> pause;  // empty: sleep on this thread
};

// "version={}\npurged_at=SystemTime { intervals: N }\n", N being 100 ns
// intervals since 1601-01-01 UTC.
std::string webview_purge_marker_content(std::string_view version, std::chrono::system_clock::time_point now);

void purge_webview_worker_cache(const shell::AppHandle& app);

// The same with the folders given; each is a path or the resolver's error.
void purge_webview_worker_cache_in(const shell::Result<std::filesystem::path>& app_data_dir,
                                   const shell::Result<std::filesystem::path>& local_data_dir, std::string_view version,
                                   const WebviewPurgeOps& ops = {});

}  // namespace kelnir
