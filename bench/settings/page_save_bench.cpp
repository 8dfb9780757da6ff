// A settings save made by a page in the real window: set_sync_interval
// through window.__KELNIR__.invoke and the program's command dispatcher on a
// private settings folder, timed in the page from the call to its answer,
// against the disk floor in the same rounds, order alternating: the same
// number of durable replacements (write, fsync, rename, fsync the folder) of
// a file of config.json's size in the same folder. Prints medians (p25–p75)
// of both and of the per-round ratios, and the load average.
//
// Reproduce:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/test/bench/settings/page_save_bench [rounds=20] [saves per round=20]
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/bench_support.hpp"
#include "../common/page_script.hpp"
#include "commands/dispatcher.hpp"
#include "disk_floor.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "sidecar/sidecar_state.hpp"
#include "support.hpp"
#include "support/home_paths.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string line;
  std::getline(file, line);
  return line;
}

// Milliseconds per save of `saves` saves made one after another by the page.
double page_saves(WebKitWebView* view, int saves, int first_value) {
  const std::string answer = bench::run_script(
      view, fmt::format("var t0 = performance.now();"
                        "for (var i = 0; i < {0}; i++)"
                        "  await window.__KELNIR__.invoke('set_sync_interval', {{ seconds: {1} + i }});"
                        "return (performance.now() - t0) / {0};",
                        saves, first_value));
  char* end = nullptr;
  const double ms = std::strtod(answer.c_str(), &end);
  if (end == answer.c_str() || *end != '\0') {
    fmt::print(stderr, "a save failed: {}\n", answer);
    std::exit(1);
  }
  return ms;
}

double disk_saves(const fs::path& target, const std::string& bytes, int saves) {
  const auto start = Clock::now();
  for (int i = 0; i < saves; ++i) bench::durable_replace(target, bytes);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / saves;
}

void run(shell::AppHandle& app, int rounds, int saves) {
  WebKitWebView* view = shell::gtk::native_web_view("main");
  while (bench::run_script(view, "return typeof window.__KELNIR__;") != "\"object\"") g_usleep(10000);
  page_saves(view, 1, 30);  // config.json now exists with its usual members
  auto folder = app.path().app_data_dir();
  if (!folder) {
    fmt::print(stderr, "no settings folder: {}\n", folder.error());
    std::exit(1);
  }
  const fs::path config = *folder / "config.json";
  const std::string bytes(static_cast<std::size_t>(fs::file_size(config)), 'x');
  const fs::path target = *folder / "floor-target";
  std::printf(
      "set_sync_interval saved by the page (invoke, answer awaited), %d saves per round, %d interleaved rounds\n"
      "floor: write+fsync+rename+fsync of %zu bytes (config.json's size) in the same folder %s\n"
      "load average before: %s\n",
      saves, rounds, bytes.size(), folder->c_str(), load_average().c_str());
  std::vector<double> page, disk;
  for (int round = 0; round < rounds; ++round) {
    const int value = 60 + round * saves;
    if (bench::contender_first(round)) {
      page.push_back(page_saves(view, saves, value));
      disk.push_back(disk_saves(target, bytes, saves));
    } else {
      disk.push_back(disk_saves(target, bytes, saves));
      page.push_back(page_saves(view, saves, value));
    }
    std::printf("  round %2d: page %.3f ms  disk %.3f ms  ratio %.3f\n", round, page.back(), disk.back(),
                page.back() / disk.back());
  }
  bench::print_pair("save through the page", "ms", "page", page, "disk", disk);
  std::printf("load average after: %s\n", load_average().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int saves = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelnir-page-save-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  const std::string identifier = "com.kelnir.page-save-bench";
  shell::AppBuilder builder;
  builder.path_resolver(test_support::paths_below(root, identifier, root / "bin" / "bench"))
      .manage(std::make_shared<kelnir::sidecar::SidecarState>())
      .invoke_handler(kelnir::commands::make_command_handler({}));
  auto code = test_support::run_app(builder, test_support::plain_context(identifier),
                                    [rounds, saves](shell::AppHandle& app) { run(app, rounds, saves); });
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (!code) {
    fmt::print(stderr, "{}\n", code.error());
    return 1;
  }
  return 0;
}
