// Manual benchmark of the server bundle handling on a synthetic bundle:
//   extraction by prepare_standalone_bundle against `tar -xzf`,
//   the fingerprint's throughput,
//   a warm start (marker matches) against an in-process read of the whole
//   archive and against `cat archive > /dev/null`.
// Run: kelnir_sidecar_bench [WORK_DIR]  (the bundle is made there first)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <vector>

#include "shell/log.hpp"
#include "sidecar/standalone_bundle.hpp"

namespace fs = std::filesystem;
using kelnir::sidecar::fingerprint_archive;
using kelnir::sidecar::prepare_standalone_bundle_in;

namespace {

double seconds_of(const std::function<void()>& body) {
  auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Median of `runs` timings; `before` runs untimed ahead of each.
double median_seconds(int runs, const std::function<void()>& before, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (before) before();
    times.push_back(seconds_of(body));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Reads the whole file in 1 MiB pieces and throws the bytes away: the least
// any pass over the archive in this process costs.
void read_whole(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<char> buffer(1 << 20);
  while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
  }
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kelnir-sidecar-bench";
  fs::path resources = work / "resources";
  fs::path archive = resources / "standalone.tar.gz";
  if (!fs::exists(archive)) {
    fs::create_directories(resources);
    run_shell(fmt::format("python3 '{}' '{}'", KELNIR_BUNDLE_SCRIPT, resources.string()));
    fs::remove_all(resources / "bundle");
  }
  const double archive_mb = static_cast<double>(fs::file_size(archive)) / 1e6;
  const int runs = 5;
  fs::path bundle = work / "standalone";
  fs::path tar_dir = work / "tar-target";

  double tar_s = median_seconds(
      runs, [&] { fs::remove_all(tar_dir); fs::create_directories(tar_dir); },
      [&] { run_shell(fmt::format("tar -xzf '{}' -C '{}'", archive.string(), tar_dir.string())); });
  double extract_s = median_seconds(
      runs, [&] { fs::remove_all(bundle); },
      [&] {
        if (auto r = prepare_standalone_bundle_in(resources, bundle, "1.0.37"); !r) {
          std::fprintf(stderr, "%s\n", r.error().c_str());
          std::exit(1);
        }
      });
  double fingerprint_s = median_seconds(runs, nullptr, [&] { (void)fingerprint_archive(archive); });
  double warm_s = median_seconds(runs, nullptr, [&] { (void)prepare_standalone_bundle_in(resources, bundle, "1.0.37"); });
  double read_s = median_seconds(runs, nullptr, [&] { read_whole(archive); });
  double cat_s = median_seconds(runs, nullptr, [&] { run_shell(fmt::format("cat '{}' > /dev/null", archive.string())); });

  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(bundle)) files += e.is_regular_file() ? 1 : 0;
  fmt::print("archive: {:.1f} MB, {} files extracted; median of {} runs\n", archive_mb, files, runs);
  fmt::print("extraction    prepare_standalone_bundle {:7.3f} s   tar -xzf {:7.3f} s   ratio {:.2f}\n", extract_s, tar_s,
             extract_s / tar_s);
  fmt::print("fingerprint   {:7.3f} s   {:.0f} MB/s\n", fingerprint_s, archive_mb / fingerprint_s);
  fmt::print("warm start    prepare_standalone_bundle {:7.3f} s   in-process read {:7.3f} s   ratio {:.2f}\n", warm_s,
             read_s, warm_s / read_s);
  fmt::print("warm start    prepare_standalone_bundle {:7.3f} s   cat > /dev/null {:7.3f} s   ratio {:.2f}\n", warm_s,
             cat_s, warm_s / cat_s);
  fs::remove_all(tar_dir);
  return 0;
}
