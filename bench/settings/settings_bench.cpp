// Times settings command bodies on a real folder against floors run in the
// same rounds, order alternating, and prints medians (p25–p75) of each and
// of the per-round ratios.
//   A changing body (load, change, durable save) against the disk's own
//   durable replacement of a file of the same size in the same folder:
//   write a temporary file, fsync, rename over the target, fsync the folder.
//   A reading body against reading that file whole (open, read, close).
//
// Usage: settings_bench [rounds] [folder]   (folder defaults to a new
// one under $TMPDIR or /tmp; the disk it lies on decides the save figures).
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../common/bench_support.hpp"
#include "disk_floor.hpp"
#include "settings/commands.hpp"
#include "settings/config_format.hpp"
#include "settings/store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace settings = kelnir::settings;
namespace fs = std::filesystem;

double micros_of(const std::function<void(int)>& body, int i) {
  const auto start = Clock::now();
  body(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Runs `body` and `floor` once per round, order alternating, after a short warm-up.
void compare(std::string_view name, int rounds, const std::function<void(int)>& body, std::string_view floor_name,
             const std::function<void(int)>& floor) {
  for (int i = 0; i < std::min(rounds / 10 + 1, 50); ++i) {
    body(i);
    floor(i);
  }
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    if (bench::contender_first(i)) {
      ours.push_back(micros_of(body, i));
      theirs.push_back(micros_of(floor, i));
    } else {
      theirs.push_back(micros_of(floor, i));
      ours.push_back(micros_of(body, i));
    }
  }
  bench::print_pair(std::string(name), "us", "body", ours, std::string(floor_name), theirs);
}

void check(const auto& result) {
  if (!result) {
    fmt::print(stderr, "settings body failed: {}\n", result.error());
    std::exit(1);
  }
}

std::size_t read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) bench::fail_floor("open");
  char buffer[8192];
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

// The largest regular file the bodies left in `folder`: the record they rewrite.
fs::path largest_file(const fs::path& folder) {
  fs::path best;
  std::uintmax_t size = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.file_size() >= size) {
      size = e.file_size();
      best = e.path();
    }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  std::filesystem::path folder_path;
  bool remove_after = false;
  if (argc > 2) {
    folder_path = argv[2];
  } else {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelnir-settings-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    folder_path = pattern;
    remove_after = true;
  }
  const auto folder = settings::DataFolder::at(folder_path);

  // A realistic record on disk first.
  check(settings::save_hub_config(folder, "http://10.1.2.3:8080", "facility-0042", "org-0007"));
  check(settings::set_api_url(folder, "https://api.kelnir.example"));
  check(settings::store_credentials(folder, "nurse.station.3", "correct horse battery staple"));

  const fs::path record = largest_file(folder_path);
  const std::string record_bytes(static_cast<std::size_t>(fs::file_size(record)), 'x');
  const fs::path floor_target = folder_path / "floor-target";
  auto replace_floor = [&](int) { bench::durable_replace(floor_target, record_bytes); };
  std::size_t sink = 0;
  auto read_floor = [&](int) { sink += read_whole(record); };

  fmt::print("settings bodies, {} interleaved rounds, folder {}\n", iterations, folder_path.string());
  fmt::print("floors: write+fsync+rename+fsync of {} bytes; reading {} whole\n", record_bytes.size(),
             record.filename().string());
  compare(
      "set_sync_interval", iterations,
      [&](int i) { check(settings::set_sync_interval(folder, static_cast<std::uint64_t>(i))); }, "disk", replace_floor);
  compare(
      "set_hub_url", iterations,
      [&](int i) { check(settings::set_hub_url(folder, i % 2 ? "http://10.1.2.3:8080/" : "http://10.1.2.4:8080")); },
      "disk", replace_floor);
  compare(
      "store_credentials (0600)", iterations,
      [&](int i) { check(settings::store_credentials(folder, "user", fmt::format("password-{}", i))); }, "disk",
      replace_floor);
  compare(
      "get_app_config + answer", iterations,
      [&](int) {
        auto config = settings::get_app_config(folder);
        check(config);
        sink += settings::serialize_app_config(*config).size();
      },
      "read", read_floor);
  compare(
      "get_api_url", iterations,
      [&](int) {
        auto url = settings::get_api_url(folder);
        check(url);
        sink += url->size();
      },
      "read", read_floor);
  if (sink == 0) return 1;
  if (remove_after) std::filesystem::remove_all(folder_path);
  return 0;
}
