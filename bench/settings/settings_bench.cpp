// Times settings command bodies on a real folder and prints p50 and p99.
// Targets: a changing body end to end (load, change, durable save) under
// 2 ms at p50; get_app_config with its compact answer under 50 us at p50.
//
// Usage: settings_bench [iterations] [folder]   (folder defaults to a new
// one under $TMPDIR or /tmp; the disk it lies on decides the save figure).
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/commands.hpp"
#include "settings/config_format.hpp"
#include "settings/store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace settings = kelnir::settings;

struct Figures {
  double p50_us, p99_us, max_us;
};

Figures measure(int iterations, const std::function<void(int)>& body) {
  for (int i = 0; i < std::min(iterations / 10 + 1, 50); ++i) body(i);  // warm-up
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(iterations));
  for (int i = 0; i < iterations; ++i) {
    const auto start = Clock::now();
    body(i);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  return {at(0.50), at(0.99), micros.back()};
}

void report(std::string_view name, const Figures& f, double target_us) {
  fmt::print("{:<44} p50 {:>9.1f} us  p99 {:>9.1f} us  max {:>9.1f} us  (p50 target < {:.0f} us: {})\n", name,
             f.p50_us, f.p99_us, f.max_us, target_us, f.p50_us < target_us ? "met" : "MISSED");
}

void check(const auto& result) {
  if (!result) {
    fmt::print(stderr, "settings body failed: {}\n", result.error());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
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

  fmt::print("settings bodies, {} iterations, folder {}\n", iterations, folder_path.string());
  report("set_sync_interval (load, change, save)",
         measure(iterations, [&](int i) { check(settings::set_sync_interval(folder, static_cast<std::uint64_t>(i))); }),
         2000);
  report("set_hub_url (load, change, save)", measure(iterations, [&](int i) {
           check(settings::set_hub_url(folder, i % 2 ? "http://10.1.2.3:8080/" : "http://10.1.2.4:8080"));
         }),
         2000);
  report("store_credentials (keystore, 0600)", measure(iterations, [&](int i) {
           check(settings::store_credentials(folder, "user", fmt::format("password-{}", i)));
         }),
         2000);
  std::size_t sink = 0;
  report("get_app_config + compact answer", measure(iterations, [&](int) {
           auto config = settings::get_app_config(folder);
           check(config);
           sink += settings::serialize_app_config(*config).size();
         }),
         50);
  report("get_api_url", measure(iterations, [&](int) {
           auto url = settings::get_api_url(folder);
           check(url);
           sink += url->size();
         }),
         50);
  if (sink == 0) return 1;
  if (remove_after) std::filesystem::remove_all(folder_path);
  return 0;
}
